// The only place the conversion services read the registry file: the HTML-to-PDF
// driver hands the quota to the engine's documents it checks.
#include "convert/gdi_quota.h"

#include "platform/sys/errors.h"
#include "registry/registry.h"

namespace tolvrek {

// Turns the registry's GDIProcessHandleQuota value into the quota the engine's documents check.
// GraphicsObjectQuota reads the value and hands it to GraphicsObjectQuotaOf, which parses decimal,
// "0x" hex or "dword:" hex text and falls back to 10000 for anything missing, malformed or outside
// 256..65536.
std::int32_t GraphicsObjectQuotaOf(const std::optional<String>& value) {
    if (!value) return kDefaultGraphicsObjectQuota;
    String text = Trim(*value);
    int base = 10;
    std::size_t at = 0;
    if (text.size() > 6 && AsciiLowerCase(text.substr(0, 6)) == u"dword:") {
        base = 16;
        at = 6;
    } else if (text.size() > 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X')) {
        base = 16;
        at = 2;
    }
    // Reached only by an empty trimmed text, because each prefix branch needs at least one
    // character after the prefix.
    if (at == text.size()) return kDefaultGraphicsObjectQuota;
    std::int64_t number = 0;
    for (; at < text.size(); ++at) {
        char16_t c = text[at];
        int digit = -1;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (base == 16 && c >= u'a' && c <= u'f')
            digit = c - u'a' + 10;
        else if (base == 16 && c >= u'A' && c <= u'F')
            digit = c - u'A' + 10;
        if (digit < 0) return kDefaultGraphicsObjectQuota;
        number = number * base + digit;
        // Checked after every digit, so the 64-bit number can never overflow however long the text
        // is.
        if (number > 0xFFFFFFFFLL) return kDefaultGraphicsObjectQuota;  // not a DWORD
    }
    // For example, "dword:00002710" gives 10000 and is kept, "0x100" gives 256 (the lowest kept
    // value), and "65537" falls back to the default.
    if (number < 256 || number > 65536) return kDefaultGraphicsObjectQuota;
    return std::int32_t(number);
}

std::int32_t GraphicsObjectQuota() {
    std::optional<String> value;
    try {
        value = RegReadString(u"HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Windows",
                              u"GDIProcessHandleQuota");
    } catch (const EAbort&) {
        throw;
    } catch (...) {
        return kDefaultGraphicsObjectQuota;
    }
    return GraphicsObjectQuotaOf(value);
}

}  // namespace tolvrek
