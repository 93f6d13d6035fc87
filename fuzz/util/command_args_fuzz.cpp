// Command lines: any text splits without harm, and any text quoted by QuoteArgument
// comes back as exactly that one argument. The environment merge takes the same text
// as entries.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "util/command_args.h"
#include "util/process_runner.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvrek;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const String text = Utf8ToUtf16(bytes);
    (void)SplitCommandLine(text);

    const auto args = SplitCommandLine(u"prog " + QuoteArgument(text) + u" tail");
    if (args.size() != 3 || args[1] != text || args[2] != u"tail") std::abort();

    std::vector<std::string> entries;
    size_t start = 0;
    for (size_t i = 0; i <= bytes.size(); ++i) {
        if (i == bytes.size() || bytes[i] == '\n') {
            entries.emplace_back(bytes.substr(start, i - start));
            start = i + 1;
        }
    }
    const char* current[] = {"=C:=C:\\", "PATH=/bin", "Magick_TmpDir=x", "Z=1", nullptr};
    const std::string block = MergeEnvironmentBlock(entries, current);
    if (!block.empty() && (block.size() < 2 || block.back() != '\0')) std::abort();
    return 0;
}
