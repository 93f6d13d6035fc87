// Container preludes of any text: parsing and evaluation must neither crash nor hang.
#include <cstddef>
#include <cstdint>
#include <limits>

#include "fuzz/style/fuzz_text.h"
#include "style/style.h"

namespace {

// A style query holds when name and value are equally long, so evaluation reaches both its
// matching and its failing branches.
bool AnyStyle(const void*, std::u16string_view name, std::u16string_view value, bool) {
    return name.size() == value.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvrek;
    const std::u16string text = FuzzText(data, size);
    OnSmallStack([&] {
        auto prelude = ParseContainerPrelude(text);
        if (prelude == nullptr) return;
        // Each condition is judged against an ordinary container, one of all zeros, and one with
        // NaN, negative, huge and tiny sizes.
        const TCQContext contexts[] = {
            {800, 600, 16, 16, 1280, 720},
            {0, 0, 0, 0, 0, 0},
            {std::numeric_limits<double>::quiet_NaN(), 1e300, -3, 1e-300, -1, 1e308},
        };
        for (const auto& cond : prelude->Conditions)
            for (const TCQContext& ctx : contexts)
                (void)EvalContainerCondition(cond.get(), ctx, AnyStyle, nullptr);
    });
    return 0;
}
