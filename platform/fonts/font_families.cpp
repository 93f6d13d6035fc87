/*
 * Lists the installed font families and reports which family a requested name resolves to, either
 * through fontconfig or from fixed lists given up front. The fontconfig objects are owned by small
 * handles that destroy them on scope exit. The fontconfig source keeps no state, so every call
 * queries fontconfig again. The fixed source answers from its lists and counts each question.
 */
#include "platform/fonts/font_families.h"

#include <fontconfig/fontconfig.h>

namespace tolvrek {
namespace {

// A selected face name holds at most 32 characters.
constexpr std::size_t kFaceNameLength = 32;

// Owns one FcPattern. A null pointer from a failed create is allowed and simply skipped. Copying
// is deleted and no move is declared, so a handle stays where it is made.
struct FcPatternHandle {
    FcPattern* p;
    explicit FcPatternHandle(FcPattern* pattern) : p(pattern) {}
    ~FcPatternHandle() {
        if (p) FcPatternDestroy(p);
    }
    FcPatternHandle(const FcPatternHandle&) = delete;
    FcPatternHandle& operator=(const FcPatternHandle&) = delete;
};

struct FcObjectSetHandle {
    FcObjectSet* p;
    explicit FcObjectSetHandle(FcObjectSet* set) : p(set) {}
    ~FcObjectSetHandle() {
        if (p) FcObjectSetDestroy(p);
    }
    FcObjectSetHandle(const FcObjectSetHandle&) = delete;
    FcObjectSetHandle& operator=(const FcObjectSetHandle&) = delete;
};

struct FcFontSetHandle {
    FcFontSet* p;
    explicit FcFontSetHandle(FcFontSet* set) : p(set) {}
    ~FcFontSetHandle() {
        if (p) FcFontSetDestroy(p);
    }
    FcFontSetHandle(const FcFontSetHandle&) = delete;
    FcFontSetHandle& operator=(const FcFontSetHandle&) = delete;
};

class TFontconfigFamilySource : public IFontFamilySource {
  public:
    std::vector<String> InstalledFamilies() override {
        std::vector<String> families;
        FcPatternHandle pattern(FcPatternCreate());
        FcObjectSetHandle objects(FcObjectSetBuild(FC_FAMILY, nullptr));
        // An empty pattern matches every font, and the object set keeps only the family of each.
        // If either object cannot be made, the answer is an empty list.
        if (!pattern.p || !objects.p) return families;
        FcFontSetHandle fonts(FcFontList(nullptr, pattern.p, objects.p));
        if (!fonts.p) return families;
        for (int i = 0; i < fonts.p->nfont; ++i) {
            FcChar8* name = nullptr;
            // A font may carry several family values, including localized ones. They are read at
            // index 0, 1, ... until there is no match, and each is kept, so a name shared by many
            // fonts repeats.
            for (int n = 0;
                 FcPatternGetString(fonts.p->fonts[i], FC_FAMILY, n, &name) == FcResultMatch; ++n)
                families.push_back(Utf8ToUtf16(reinterpret_cast<const char*>(name)));
        }
        return families;
    }

    String SelectedFace(StringView family) override {
        const std::string utf8 = Utf16ToUtf8(family);
        FcPatternHandle pattern(FcPatternCreate());
        if (!pattern.p) return {};
        FcPatternAddString(pattern.p, FC_FAMILY, reinterpret_cast<const FcChar8*>(utf8.c_str()));
        // Configured substitutions and then the defaults are applied before matching, so aliases
        // and default properties take part in the choice.
        FcConfigSubstitute(nullptr, pattern.p, FcMatchPattern);
        FcDefaultSubstitute(pattern.p);
        FcResult result = FcResultNoMatch;
        FcPatternHandle match(FcFontMatch(nullptr, pattern.p, &result));
        if (!match.p) return {};
        FcChar8* name = nullptr;
        // Only the first family of the matched font is reported. Any failure on the way gives an
        // empty string.
        if (FcPatternGetString(match.p, FC_FAMILY, 0, &name) != FcResultMatch) return {};
        String face = Utf8ToUtf16(reinterpret_cast<const char*>(name));
        // The cut counts UTF-16 units: a 40-unit family name comes back as its first 32.
        if (face.size() > kFaceNameLength) face.resize(kFaceNameLength);
        return face;
    }
};

}  // namespace

std::unique_ptr<IFontFamilySource> MakeSystemFontFamilySource() {
    return std::make_unique<TFontconfigFamilySource>();
}

TFixedFontFamilySource::TFixedFontFamilySource(std::vector<String> families, String default_face,
                                               std::map<String, String> faces)
    : families_(std::move(families)), default_face_(std::move(default_face)) {
    // Only ASCII letters are lower-cased. Names that differ just in ASCII case share a key, and
    // the map's sorted order decides which wins. For example, with "ARIAL" and "Arial", the face
    // of "Arial" is kept, because uppercase sorts first.
    for (auto& [name, face] : faces)
        faces_[AsciiLowerCase(name)] = face;
}

std::vector<String> TFixedFontFamilySource::InstalledFamilies() {
    ++family_list_calls_;
    return families_;
}

String TFixedFontFamilySource::SelectedFace(StringView family) {
    ++selected_face_calls_;
    auto it = faces_.find(AsciiLowerCase(family));
    return it != faces_.end() ? it->second : default_face_;
}

}  // namespace tolvrek
