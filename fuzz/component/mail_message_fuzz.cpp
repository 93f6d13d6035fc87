// Arbitrary bytes as a mail message: read, never crash.
#include <cstddef>
#include <cstdint>

#include "component/mail_message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvrek::component;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    MailMessage message;
    (void)ReadMailMessage(input, size % 2 == 0, message,
                          size % 4 < 2 ? AttachmentData::kKeep : AttachmentData::kSizeOnly);
    (void)UnwrapFlowedText(input, size % 3 == 0);
    return 0;
}
