// Font names, family lists and CJK text of any content through the ladder's rules:
// no crash, no hang, and every family answer is installed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

#include "convert/script_font_ladder.h"

namespace {

// The first byte chooses between one code unit per byte (keeps names dense) and two
// bytes per unit (reaches CJK, surrogates and beyond).
std::u16string FuzzText(const std::uint8_t* data, std::size_t size) {
    std::u16string text;
    if (size == 0) return text;
    if (data[0] & 1) {
        for (std::size_t i = 1; i + 1 < size; i += 2)
            text += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    } else {
        for (std::size_t i = 1; i < size; ++i)
            text += static_cast<char16_t>(data[i]);
    }
    return text;
}

void CheckInstalled(const tolvrek::String& family) {
    if (!family.empty() && !tolvrek::IsFontInstalled(family)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvrek;
    // The caches never forget: a fresh run now and then keeps the fuzzer's memory flat.
    static int runs = 0;
    if (++runs % 20000 == 0) StopScriptFontLadder();
    if (!ScriptFontLadderRunning()) {
        StartScriptFontLadder(std::make_unique<TFixedFontFamilySource>(
            std::vector<String>{u"Arial", u"Times New Roman", u"Courier New", u"Segoe UI",
                                u"Segoe Script", u"Calibri", u"Bahnschrift SemiCondensed"},
            u"Segoe UI", std::map<String, String>{{u"微软雅黑", u"Calibri"}}));
    }
    const String text = FuzzText(data, size);
    TPanose panose{};
    for (std::size_t i = 0; i < panose.size() && i < size; ++i)
        panose[i] = data[size - 1 - i] % 16;
    const int family_class = size > 1 ? data[1] % 7 : 0;

    CheckInstalled(SubstituteFontFamily(text, family_class, size % 3, -1, &panose));
    CheckInstalled(FamilyFallback(text));
    CheckInstalled(GdiResolvedFace(text));
    // Split at commas into a CSS family list.
    std::vector<String> families;
    std::size_t start = 0;
    for (std::size_t comma; (comma = text.find(u',', start)) != String::npos; start = comma + 1)
        families.push_back(text.substr(start, comma - start));
    families.push_back(text.substr(start));
    CheckInstalled(LadderFontFor(families, 0));
    (void)LadderFontFor(families, 1);
    CheckInstalled(LadderFontFor(families, 2));
    (void)StripStyleSuffix(text);

    const String locale = CJKLocaleOf(text, text, static_cast<int>(size));
    if (!locale.empty() && locale != u"ja-jp" && locale != u"ko-kr" && locale != u"zh-cn" &&
        locale != u"zh-tw")
        std::abort();
    TQzCJKCensus census;
    CountCJK(census, text.c_str(), -1);
    for (std::size_t i = 0; i < text.size(); ++i)
        (void)ScriptLadder(ScriptOf(CodePointAt(text, i)), CJKHintFromCensus(census));
    return 0;
}
