// Any bytes as an HTML document: loading, layout, recording and pagination must neither
// crash nor hang. Pictures are looked up in an empty folder, so only data: URLs decode.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/html/ht_document.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvrek;
    if (size > 64 * 1024) return 0;
    THtDocument doc;
    doc.LayoutBudgetMS = 2000;  // a pathological layout is abandoned, not waited for
    doc.PageSettings.Height = 300;
    doc.LoadFromString(std::string(reinterpret_cast<const char*>(data), size), u"/nonexistent");
    doc.Layout();
    doc.GeneratePrintPages();
    doc.DropLayout();  // pages must stay whole while the tree is freed beside them
    std::size_t records = 0;
    for (const auto& page : doc.Pages())
        records += page.Records.size();
    return records == std::size_t(-1);
}

// fontconfig 2.14 loses a few bytes while parsing its configuration, once per process.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
