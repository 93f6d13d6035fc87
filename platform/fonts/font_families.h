// The installed font families and the face the system picks for a family name. The
// font ladders ask through this interface, so that their rules can be checked against
// a fixed list of families; the system's answer comes from fontconfig.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <vector>

#include "platform/sys/text.h"

namespace tolvrek {

class IFontFamilySource {
  public:
    virtual ~IFontFamilySource() = default;
    // Every installed family name, in any order; duplicates are allowed.
    virtual std::vector<String> InstalledFamilies() = 0;
    // The family the system selects for a font asked for by this name. Like the
    // system's own matcher it never fails: an unknown name gets some default face.
    virtual String SelectedFace(StringView family) = 0;
};

// fontconfig: the families of FcFontList (every name of a family, localized ones
// included) and the family FcFontMatch picks, cut to 32 characters as a selected
// face name is.
std::unique_ptr<IFontFamilySource> MakeSystemFontFamilySource();

// A fixed machine: the given families, selected faces by name (compared ignoring
// ASCII case), and a default face for every other name.
class TFixedFontFamilySource : public IFontFamilySource {
  public:
    TFixedFontFamilySource(std::vector<String> families, String default_face,
                           std::map<String, String> faces = {});
    std::vector<String> InstalledFamilies() override;
    String SelectedFace(StringView family) override;

    // How often each question was asked (tests check the caching above).
    int family_list_calls() const { return family_list_calls_.load(); }
    int selected_face_calls() const { return selected_face_calls_.load(); }

  private:
    std::vector<String> families_;
    String default_face_;
    std::map<String, String> faces_;  // keyed by the lower-cased name
    std::atomic<int> family_list_calls_{0};
    std::atomic<int> selected_face_calls_{0};
};

}  // namespace tolvrek
