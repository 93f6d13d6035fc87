// The errors the COM layer raises on the caller's side.
#pragma once

#include "platform/com/com_ptr.h"
#include "platform/sys/errors.h"

namespace tolvrek {

// "Interface not supported": an interface cast the object refused.
class EIntfCastError : public Exception {
  public:
    EIntfCastError();
    using Exception::Exception;
};

class EOleError : public Exception {
  public:
    using Exception::Exception;
};

// A failure code turned into an error. An empty message becomes the code's system
// text, or "OLE error XXXXXXXX" when the system has none.
class EOleSysError : public EOleError {
  public:
    EOleSysError(StringView message, HRESULT code);
    HRESULT error_code() const noexcept { return code_; }

  private:
    HRESULT code_;
};

// A failure a component described through the thread's error information.
class EOleException : public EOleSysError {
  public:
    EOleException(StringView description, HRESULT code, StringView source, StringView help_file,
                  DWORD help_context);
    const String& source() const noexcept { return source_; }
    const String& help_file() const noexcept { return help_file_; }
    DWORD help_context() const noexcept { return help_context_; }

  private:
    String source_;
    String help_file_;
    DWORD help_context_;
};

// Raises for a failure code: EOleException with the thread's error description when
// there is one (the error information is consumed), else EOleSysError with the code's
// text. A success code is returned unchanged.
HRESULT OleCheck(HRESULT hr);
// Raises EOleSysError for hr with the code's text; never consults error information.
[[noreturn]] void OleError(HRESULT hr);

// The interface cast: an empty pointer stays empty, an object without U raises
// EIntfCastError.
template <typename U, typename T>
ComPtr<U> ComCast(const ComPtr<T>& from) {
    ComPtr<U> result;
    if (!from) return result;
    if (FAILED(from.template As<U>(result)) || !result) throw EIntfCastError();
    return result;
}

}  // namespace tolvrek
