// Helpers of the HTML engine tests: laying out a text and picking records from pages.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/html/ht_document.h"

namespace tolvrek::testing {

inline std::unique_ptr<THtDocument> LayOut(const std::string& html, const std::string& folder = "",
                                           int page_height = 1123) {
    auto doc = std::make_unique<THtDocument>();
    doc->PageSettings.Height = page_height;
    doc->LoadFromString(html, FromOsPath(folder));
    doc->Layout();
    doc->GeneratePrintPages();
    return doc;
}

template <typename T>
std::vector<const T*> RecordsOf(const THtPage& page) {
    std::vector<const T*> out;
    for (const auto& r : page.Records)
        if (auto* t = std::get_if<T>(&r)) out.push_back(t);
    return out;
}

template <typename T>
std::vector<const T*> RecordsOf(const std::vector<THtPage>& pages) {
    std::vector<const T*> out;
    for (const auto& p : pages)
        for (auto* t : RecordsOf<T>(p))
            out.push_back(t);
    return out;
}

// The page's content area: its first clip record.
inline THtRect PageClip(const THtPage& page) {
    return RecordsOf<THtClipRec>(page).at(0)->Rect;
}

}  // namespace tolvrek::testing
