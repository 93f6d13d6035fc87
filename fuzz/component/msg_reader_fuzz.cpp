// Arbitrary bytes as an Outlook .msg file: read, never crash. The seed corpus is the
// .msg files of component/tests/corpus; short inputs also go through the compressed-RTF
// and RTF readers directly.
#include <cstddef>
#include <cstdint>

#include "component/compressed_rtf.h"
#include "component/msg_reader.h"
#include "component/rtf_html.h"

// libgsf 1.14.50 loses directory entries of compound files whose directory is damaged
// (inside gsf_infile_msole_new); not ours to free. libgsf has no frame pointers, so only
// the slow unwinder sees it on the allocation stacks that the suppression matches.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libgsf-1.so\n";
}
extern "C" const char* __asan_default_options() {
    return "fast_unwind_on_malloc=0";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvrek::component;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (IsCompoundFile(input)) {
        MailMessage message;
        // Half the inputs also copy their attached items into message files.
        (void)ReadMsgMessage(input, size % 2 == 0, message,
                             size % 4 < 2 ? AttachmentData::kKeep : AttachmentData::kSizeOnly);
        return 0;
    }
    if (auto rtf = DecompressRtf(input)) (void)RtfToHtml(*rtf, 1252);
    (void)RtfToHtml(input, size % 3 == 0 ? 932 : 1251);
    return 0;
}
