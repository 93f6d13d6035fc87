/*
 * Builds the library's exception messages from fixed texts, decimal codes and the system's wording
 * of errno values. Exception keeps its UTF-16 message and a UTF-8 copy in step, so what() always
 * matches message().
 */
#include "platform/sys/errors.h"

#include <cerrno>
#include <cstring>

namespace tolvrek {

Exception::Exception(String message) : message_(std::move(message)) {
    utf8_ = Utf16ToUtf8(message_);
}

void Exception::AppendToMessage(StringView suffix) {
    message_ += suffix;
    utf8_ = Utf16ToUtf8(message_);
}

EListError::EListError(std::int64_t index)
    : Exception(u"List index out of bounds (" + IntToStr(index) + u")") {}

// For example, code 2 with an empty extra gives "System Error.  Code: 2.\r\n" followed by the
// system's text for 2. Code 0 ignores extra entirely.
static String OsErrorMessage(int code, StringView extra) {
    if (code == 0) return u"A call to an OS function failed";
    return u"System Error.  Code: " + IntToStr(code) + u".\r\n" + ErrnoText(code) + String(extra);
}

EOSError::EOSError(int code, StringView extra)
    : Exception(OsErrorMessage(code, extra)), code_(code) {}

void RaiseLastOSError(StringView extra) {
    throw EOSError(errno, extra);
}

EFOpenError::EFOpenError(StringView file_name, int error_code)
    : Exception(u"Cannot open file \"" + String(file_name) + u"\". " + ErrnoText(error_code)) {}

EFCreateError::EFCreateError(StringView file_name, int error_code)
    : Exception(u"Cannot create file \"" + String(file_name) + u"\". " + ErrnoText(error_code)) {}

EInOutError::EInOutError(int error_code) : Exception(ErrnoText(error_code)), code_(error_code) {}

// Returns empty for code 0, for a null or empty result, and for glibc's generic unknown-code
// wording, so callers can append the result without checking it.
String ErrnoText(int code) {
    if (code == 0) return {};
    char buf[256];
    // GNU strerror_r returns the text (which may not be buf).
    const char* text = strerror_r(code, buf, sizeof buf);
    std::string s = text ? text : "";
    // glibc words codes it does not know as "Unknown error N": that is no text at all.
    if (s.empty() || s.rfind("Unknown error", 0) == 0) return {};
    return Utf8ToUtf16(s);
}

}  // namespace tolvrek
