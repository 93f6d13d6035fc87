// Media query lists of any text: parsing and matching must neither crash nor hang.
#include <cstddef>
#include <cstdint>

#include "fuzz/style/fuzz_text.h"
#include "style/style.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvrek;
    const std::u16string text = FuzzText(data, size);
    OnSmallStack([&] {
        auto query = ParseMediaQuery(text);
        const THtMediaEnv envs[] = {
            {THtMediaMedium::hmmScreen, 800, 600, 0, 0, 0},
            {THtMediaMedium::hmmPrint, 0, 0, 0, 0, 0},
            {THtMediaMedium::hmmScreen, -5, 1 << 30, 7, -1, 2.5},
        };
        for (const THtMediaEnv& env : envs)
            (void)query->Matches(env);
        (void)query->UsesSize();
    });
    return 0;
}
