/*
 * Converts GUIDs to and from the braced text form: parsing reuses ParseBraced, as compile-time
 * constants do, and formatting writes upper-case hex with snprintf and then converts to UTF-16.
 */
#include "platform/com/guid.h"

#include <cstdio>

namespace tolvrek {

std::optional<GUID> GuidFromString(StringView text) {
    return com_detail::ParseBraced(text);
}

std::string GuidToUtf8(const GUID& g) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1],
                  g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return buf;
}

String GuidToString(const GUID& g) {
    return Utf8ToUtf16(GuidToUtf8(g));
}

}  // namespace tolvrek
