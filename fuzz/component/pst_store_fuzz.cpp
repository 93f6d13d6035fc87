// Arbitrary bytes as an Outlook data file (.pst, .ost): opened from memory, every folder
// walked and every item read through the converter's reader; never crash. The seed is
// the sample store of component/tests/corpus.
#include <cstddef>
#include <cstdint>

#include "component/pst_reader.h"
#include "util/outlook_store.h"

// libpff 20180714 loses the column definitions of some damaged tables (inside its table
// reader); not ours to free. libpff has no frame pointers, so only the slow unwinder sees
// it on the allocation stacks that the suppression matches.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libpff.so\nleak:libbfio.so\n";
}
extern "C" const char* __asan_default_options() {
    return "fast_unwind_on_malloc=0";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvrek;
    std::string error;
    auto store = TOutlookStore::OpenMemory(
        std::string_view(reinterpret_cast<const char*>(data), size), error);
    if (!store) return 0;
    TOutlookWalker walker(*store);
    TOutlookEntry entry;
    // A damaged tree may list the same item many times; a few hundred say enough.
    for (int items = 0; items < 256 && walker.Next(entry); ++items) {
        if (!entry.error.empty()) continue;
        component::MailMessage message;
        (void)component::ReadStoreItem(*store, entry.identifier, items % 2 == 0, message,
                                       items % 4 < 2 ? component::AttachmentData::kKeep
                                                     : component::AttachmentData::kSizeOnly);
    }
    return 0;
}
