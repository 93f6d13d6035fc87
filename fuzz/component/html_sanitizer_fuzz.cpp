// The sanitiser, its style-sheet half and the text view on any markup: no crash, no
// hang, no memory error. What they let through is the unit tests' business.
#include <cstddef>
#include <cstdint>
#include <string>

#include "component/html_sanitizer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvrek::component;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto resolve = [](std::string_view) -> std::optional<std::string> {
        return std::string("data:image/png;base64,AA==");
    };
    (void)SanitizeHtml(input, resolve);
    (void)SanitizeCss(input, resolve);
    (void)HtmlToText(input);
    return 0;
}
