// Any bytes as an HTML document for the layout engine on its own: building the
// tree, styling, layout and drawing must neither crash nor hang, however deep the
// tree or long the selectors. The dictionary (litehtml_document.dict) carries tags,
// combinators and pseudo-classes so the fuzzer reaches deep trees and long chains.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/tests/hostile/fixed_metrics_container.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 256 * 1024) return 0;
    tolvrek::testing::FixedMetricsContainer container;
    auto doc = litehtml::document::createFromString(
        std::string(reinterpret_cast<const char*>(data), size), &container);
    doc->render(container.page_width);
    litehtml::position clip(0, 0, 794, 1123);
    doc->draw(0, 0, 0, &clip);
    return 0;
}
