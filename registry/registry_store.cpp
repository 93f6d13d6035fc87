/*
 * Maps registry keys and value names onto the XML settings store and reads, writes and deletes
 * values in one registry file. EncodeName turns one key part or value name into an XML name,
 * EncodeKey joins the encoded parts of a backslash path, and EncodeValueName adds the rules for
 * the default value. Read, Write and DeleteKey each build a store over the file with LoadStore,
 * open the encoded key path and, for changes, flush the store back. Nothing is kept between calls.
 */
#include "registry/registry_store.h"

#include <cstdio>

#include "platform/com/com.h"
#include "platform/sys/errors.h"
#include "xml/xml_ini.h"

namespace tolvrek::registry_store {

namespace {

// Letters and "_" may stand anywhere; digits, "-" and "." only after the first character, so "3D"
// becomes "_x0033_D".
bool IsNameChar(char16_t c, bool first) {
    if ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_') return true;
    return !first && ((c >= u'0' && c <= u'9') || c == u'-' || c == u'.');
}

bool IsHex(char16_t c) {
    return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f');
}

// "_xHHHH_" at pos.
bool LooksEscaped(StringView s, std::size_t pos) {
    // Seven characters are needed from pos: "_", "x" or "X", four hex digits and "_"; "a_x0020_b"
    // matches at pos 1.
    if (pos + 7 > s.size() || s[pos] != u'_' || (s[pos + 1] != u'x' && s[pos + 1] != u'X') ||
        s[pos + 6] != u'_')
        return false;
    for (std::size_t i = 2; i < 6; ++i)
        if (!IsHex(s[pos + i])) return false;
    return true;
}

String Escape(char16_t c) {
    char buf[8];
    // A char16_t is at most FFFF, so the result always has four upper-case hex digits and fits the
    // buffer with its terminator: a space gives "_x0020_".
    std::snprintf(buf, sizeof buf, "_x%04X_", static_cast<unsigned>(c));
    return FromAnsi(buf);
}

}  // namespace

String EncodeName(StringView name) {
    String out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char16_t c = name[i];
        // An underscore that opens escape-like text is itself escaped, so "a_x0020_b" is stored as
        // "a_x005F_x0020_b". Each UTF-16 unit is handled alone, so a surrogate pair becomes two
        // escapes.
        if (IsNameChar(c, i == 0) && !(c == u'_' && LooksEscaped(name, i)))
            out += c;
        else
            out += Escape(c);
    }
    return out;
}

String EncodeValueName(StringView name) {
    // The unnamed value is stored as the attribute "Default".
    if (name.empty()) return String(kDefaultValueName);
    // A value really named "Default", in any ASCII case, gets its first letter escaped so it
    // cannot meet the unnamed one: "default" becomes "_x0064_efault".
    if (SameTextAscii(name, kDefaultValueName)) return Escape(name[0]) + String(name.substr(1));
    return EncodeName(name);
}

String EncodeKey(StringView key) {
    String out;
    std::size_t start = 0;
    // The "<=" lets the part after the last backslash be handled. Empty parts from leading,
    // trailing or doubled backslashes are skipped, so "\a\\b" gives "a\b" and an empty key gives
    // an empty path.
    while (start <= key.size()) {
        std::size_t end = key.find(u'\\', start);
        if (end == StringView::npos) end = key.size();
        if (end > start) {
            if (!out.empty()) out += u'\\';
            out += EncodeName(key.substr(start, end - start));
        }
        start = end + 1;
    }
    return out;
}

// The file is a settings store: a key is the store's backslash key path, a value an
// attribute of the key's element.

namespace {

// The store over the file, or nothing when the file is there but cannot be read.
ComPtr<IXMLIni> LoadStore(const String& file) {
    try {
        return CreateXMLIni(file);
    } catch (const Exception&) {
        return nullptr;
    }
}

// The store with the key open, or nothing when the file cannot be read or (without
// create) the key is missing.
ComPtr<IXMLIni> OpenKey(const String& file, StringView key, bool create) {
    ComPtr<IXMLIni> ini = LoadStore(file);
    if (!ini) return nullptr;
    bool found = false;
    const String path = EncodeKey(key);
    // A key that is not found yields nothing, so Read reports the value as missing and Write
    // (which passes create) gets the key made.
    if (FAILED(ini->OpenKey(path.c_str(), create, -1, &found)) || !found) return nullptr;
    return ini;
}

bool Flush(IXMLIni& ini) {
    bool done = false;
    // Success needs both a good result and the store's own done flag.
    return SUCCEEDED(ini.Flush(&done)) && done;
}

}  // namespace

std::optional<String> Read(const String& file, StringView key, StringView name) {
    ComPtr<IXMLIni> ini = OpenKey(file, key, false);
    if (!ini) return std::nullopt;
    const String value_name = EncodeValueName(name);
    Bstr value;
    // An absent attribute reads as the "" default, so it and an empty value both come back as
    // nothing.
    if (FAILED(ini->ReadString(value_name.c_str(), u"", value.out())) || value.empty())
        return std::nullopt;
    return value.str();
}

bool Write(const String& file, StringView key, StringView name, StringView value) {
    ComPtr<IXMLIni> ini = OpenKey(file, key, true);
    if (!ini) return false;
    const String value_name = EncodeValueName(name);
    const String text(value);
    return SUCCEEDED(ini->WriteString(value_name.c_str(), text.c_str())) && Flush(*ini);
}

bool DeleteKey(const String& file, StringView key) {
    ComPtr<IXMLIni> ini = LoadStore(file);
    if (!ini) return false;
    bool found = false;
    const String path = EncodeKey(key);
    // A key that is already absent counts as deleted, and nothing is flushed.
    if (FAILED(ini->OpenKey(path.c_str(), false, -1, &found))) return false;
    if (!found) return true;
    // The key opened just above is the one removed.
    return SUCCEEDED(ini->SectionDelete()) && Flush(*ini);
}

}  // namespace tolvrek::registry_store
