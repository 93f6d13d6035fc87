// Arbitrary bytes as a mail message: read and rendered, never crash. The same bytes also
// go to the winmail.dat reader and the charset ladder on their own, so that deep cases of
// each are reached without a valid message around them. Seeds: seeds/mail_message/.
#include <cstddef>
#include <cstdint>

#include "component/charset.h"
#include "component/mail_message.h"
#include "component/mail_render.h"
#include "component/tnef_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvrek::component;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    MailMessage message;
    if (ReadMailMessage(input, size % 2 == 0, message,
                        size % 4 < 2 ? AttachmentData::kKeep : AttachmentData::kSizeOnly)) {
        (void)RenderHtml(message);
        (void)RenderText(message);
    }
    (void)UnwrapFlowedText(input, size % 3 == 0);
    TnefContent tnef;
    (void)ReadTnef(input, tnef);
    static constexpr const char* kLabels[] = {"",          "iso-8859-1", "utf-8", "windows-1251",
                                              "shift_jis", "x-unknown"};
    (void)DecodeBodyText(input, kLabels[size % 6], size % 2 == 1);
    return 0;
}
