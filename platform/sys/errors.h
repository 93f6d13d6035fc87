// The exception classes of the library. A message given by the design is the
// exact what() text (as UTF-8) and message() text (as UTF-16).
#pragma once

#include <exception>
#include <string>

#include "platform/sys/text.h"

namespace tolvrek {

// Base of every error the library raises with a message.
class Exception : public std::exception {
  public:
    explicit Exception(String message);
    const String& message() const noexcept { return message_; }
    const char* what() const noexcept override { return utf8_.c_str(); }
    // Appends text to the message (used where an error is re-raised with context).
    void AppendToMessage(StringView suffix);

  private:
    String message_;
    std::string utf8_;
};

// "List index out of bounds (%d)"
class EListError : public Exception {
  public:
    explicit EListError(std::int64_t index);
    using Exception::Exception;
};

// "System Error.  Code: %d.\r\n%s%s" with the code's system text and an extra text;
// code 0 gives "A call to an OS function failed".
class EOSError : public Exception {
  public:
    explicit EOSError(int code, StringView extra = u"");
    int error_code() const noexcept { return code_; }

  private:
    int code_;
};

// Raises EOSError for errno (the calling thread's last error).
[[noreturn]] void RaiseLastOSError(StringView extra = u"");

// Stream errors: "Cannot open file \"%s\". %s" and "Cannot create file \"%s\". %s".
class EFOpenError : public Exception {
  public:
    EFOpenError(StringView file_name, int error_code);
    using Exception::Exception;
};

class EFCreateError : public Exception {
  public:
    EFCreateError(StringView file_name, int error_code);
    using Exception::Exception;
};

// Input/output errors of text files; the message is the system's text for the code.
class EInOutError : public Exception {
  public:
    explicit EInOutError(int error_code);
    int error_code() const noexcept { return code_; }

  private:
    int code_;
};

// Conversion of text to a number or date failed.
class EConvertError : public Exception {
  public:
    using Exception::Exception;
};

// Argument out of the permitted range, a call in the wrong state, and similar misuse.
class EInvalidOperation : public Exception {
  public:
    using Exception::Exception;
};

// The silent cancellation. Deliberately not derived from Exception: handlers that
// catch everything must re-throw it (catch (const EAbort&) { throw; } first).
class EAbort : public std::exception {
  public:
    const char* what() const noexcept override { return "Operation aborted"; }
};

// Text of an errno value as the system words it; empty when it has none.
String ErrnoText(int code);

}  // namespace tolvrek
