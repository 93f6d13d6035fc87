// BSTRs: length-prefixed UTF-16 strings handed across the COM boundary. The buffer
// is preceded by its length in bytes (32 bits) and followed by a NUL; the BSTR value
// points at the first character. Allocation lives in the shared COM library so that
// a component and the program may free each other's strings.
#pragma once

#include <utility>

#include "platform/com/unknown.h"

namespace tolvrek {

// A copy of the NUL-terminated text; nullptr for nullptr.
BSTR SysAllocString(const OLECHAR* text);
// A string of `length` characters copied from text (left zeroed when text is nullptr).
BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
// Frees a BSTR; nullptr is ignored.
void SysFreeString(BSTR bstr);
// Length in characters; 0 for nullptr.
UINT SysStringLen(BSTR bstr);
// Length in bytes; 0 for nullptr.
UINT SysStringByteLen(BSTR bstr);

// The text of a BSTR (nullptr reads as empty); embedded NULs are kept.
String BstrToString(BSTR bstr);
BSTR AllocBstr(StringView text);

// Owns one BSTR and frees it on destruction.
class Bstr {
  public:
    Bstr() = default;
    explicit Bstr(StringView text) : b_(AllocBstr(text)) {}
    Bstr(const Bstr& other) : b_(other.b_ ? SysAllocStringLen(other.b_, other.size()) : nullptr) {}
    Bstr(Bstr&& other) noexcept : b_(std::exchange(other.b_, nullptr)) {}
    Bstr& operator=(Bstr other) noexcept {
        std::swap(b_, other.b_);
        return *this;
    }
    ~Bstr() { SysFreeString(b_); }

    // Adopts a BSTR the caller owns.
    static Bstr Attach(BSTR b) {
        Bstr result;
        result.b_ = b;
        return result;
    }
    BSTR Detach() { return std::exchange(b_, nullptr); }

    BSTR get() const { return b_; }
    // Frees the current string and returns the slot for an out parameter.
    BSTR* out() {
        SysFreeString(std::exchange(b_, nullptr));
        return &b_;
    }
    UINT size() const { return SysStringLen(b_); }
    bool empty() const { return size() == 0; }
    String str() const { return BstrToString(b_); }

  private:
    BSTR b_ = nullptr;
};

}  // namespace tolvrek
