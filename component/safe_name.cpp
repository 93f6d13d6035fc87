#include "component/safe_name.h"

#include <array>
#include <string_view>

#include "component/charset.h"

namespace tolvrek::component {
namespace {

constexpr size_t kMaxNameBytes = 255;
// An extension longer than this is rather part of the name.
constexpr size_t kMaxExtensionBytes = 32;

// Code points that reorder the text around them and so can disguise an extension.
bool IsBidiControl(char32_t c) {
    return c == 0x200E || c == 0x200F || c == 0x061C || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

// One UTF-8 sequence at i (valid input): its code point and length.
char32_t DecodeAt(const std::string& text, size_t i, size_t& length) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80 || i + 1 >= text.size()) {
        length = 1;
        return b;
    }
    const auto c1 = static_cast<unsigned char>(text[i + 1]) & 0x3F;
    if (b < 0xE0) {
        length = 2;
        return static_cast<char32_t>(((b & 0x1F) << 6) | c1);
    }
    if (i + 2 >= text.size()) {
        length = 1;
        return b;
    }
    const auto c2 = static_cast<unsigned char>(text[i + 2]) & 0x3F;
    if (b < 0xF0) {
        length = 3;
        return static_cast<char32_t>(((b & 0x0F) << 12) | (c1 << 6) | c2);
    }
    if (i + 3 >= text.size()) {
        length = 1;
        return b;
    }
    const auto c3 = static_cast<unsigned char>(text[i + 3]) & 0x3F;
    length = 4;
    return static_cast<char32_t>(((b & 0x07) << 18) | (c1 << 12) | (c2 << 6) | c3);
}

bool IsDeviceName(std::string_view stem) {
    static constexpr std::array<std::string_view, 6> kPlain = {"con", "prn",    "aux",
                                                               "nul", "conin$", "conout$"};
    const std::string lower = AsciiLower(stem);
    for (std::string_view device : kPlain)
        if (lower == device) return true;
    // COM1-COM9 and LPT1-LPT9, also with the superscript digits Windows accepts.
    if (lower.size() >= 4 && (lower.compare(0, 3, "com") == 0 || lower.compare(0, 3, "lpt") == 0)) {
        const std::string_view digit = std::string_view(lower).substr(3);
        if (digit.size() == 1 && digit[0] >= '1' && digit[0] <= '9') return true;
        if (digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3") return true;
    }
    return false;
}

// The byte length of the longest prefix of text within limit that ends on a character.
size_t CutPoint(const std::string& text, size_t limit) {
    if (text.size() <= limit) return text.size();
    size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return cut;
}

// The extension (with its dot) worth keeping when the name is cut; empty when none.
std::string_view ExtensionOf(const std::string& name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || name.size() - dot > kMaxExtensionBytes) return {};
    return std::string_view(name).substr(dot);
}

// stem + suffix + extension within kMaxNameBytes, the stem cut as needed.
std::string Fit(const std::string& stem, const std::string& suffix, std::string_view extension) {
    const size_t room = kMaxNameBytes - std::min(kMaxNameBytes, suffix.size() + extension.size());
    std::string out = stem.substr(0, CutPoint(stem, room));
    // Cutting may leave the stem ending in a blank or dot.
    while (!out.empty() && (out.back() == ' ' || out.back() == '.'))
        out.pop_back();
    if (out.empty()) out = "attachment";
    return out + suffix + std::string(extension);
}

}  // namespace

std::string SafeAttachmentName(const std::string& raw) {
    const std::string name = IsValidUtf8(raw) ? raw : Windows1252ToUtf8(raw);
    std::string out;
    out.reserve(name.size());
    for (size_t i = 0; i < name.size();) {
        size_t length = 1;
        const char32_t c = DecodeAt(name, i, length);
        if (IsBidiControl(c) || c == 0xFEFF) {
            i += length;
            continue;
        }
        const bool reserved =
            c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) ||
            (c < 0x80 &&
             std::string_view("<>:\"/\\|?*").find(static_cast<char>(c)) != std::string_view::npos);
        if (reserved)
            out += '_';
        else
            out.append(name, i, length);
        i += length;
    }
    const size_t begin = out.find_first_not_of(' ');
    out = begin == std::string::npos ? std::string() : out.substr(begin);
    while (!out.empty() && (out.back() == ' ' || out.back() == '.'))
        out.pop_back();
    if (out.empty()) return "attachment";
    // Windows takes "CON.txt" and "con .txt" for the device too.
    const size_t dot = out.find('.');
    std::string stem = out.substr(0, dot);
    while (!stem.empty() && stem.back() == ' ')
        stem.pop_back();
    if (IsDeviceName(stem)) out.insert(stem.size(), "_");
    if (out.size() <= kMaxNameBytes) return out;
    const std::string_view extension = ExtensionOf(out);
    return Fit(out.substr(0, out.size() - extension.size()), "", extension);
}

std::string UniqueAttachmentName(const std::string& name, std::set<std::string>& taken) {
    std::string candidate = name;
    const std::string_view extension = ExtensionOf(name);
    const std::string stem = name.substr(0, name.size() - extension.size());
    for (int n = 2; taken.count(AsciiLower(candidate)); ++n)
        candidate = Fit(stem, " (" + std::to_string(n) + ")", extension);
    taken.insert(AsciiLower(candidate));
    return candidate;
}

}  // namespace tolvrek::component
