// The mbox splitter (mboxo, mboxrd, mboxcl2), the .emlx reader, the header reader and
// the manifest line reader over arbitrary bytes. Each only ever drops bytes of its
// input, so what it returns can never be longer than what it was given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "client/convert_all_report.h"
#include "client/convert_all_sources.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    std::istringstream in(bytes);
    tolvrek::TMboxReader reader(in);
    std::size_t total = 0;
    for (std::string message; reader.Next(message);) {
        total += message.size();
        if (total > bytes.size()) std::abort();
    }

    std::string message;
    if (tolvrek::ReadEmlx(bytes, message) && message.size() >= bytes.size()) std::abort();

    const tolvrek::TMailHeaders headers = tolvrek::ReadMailHeaders(bytes);
    if (!headers.date.empty() && headers.date.size() != 20) std::abort();

    tolvrek::TMessageRecord record;
    if (tolvrek::ParseManifestLine(bytes, record)) {
        tolvrek::TMessageRecord again;
        if (!tolvrek::ParseManifestLine(tolvrek::ManifestLine(record), again) ||
            again.subject != record.subject || again.output != record.output ||
            again.bytes != record.bytes)
            std::abort();
    }
    return 0;
}
