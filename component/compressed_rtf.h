// The compressed RTF of Outlook messages (the body property 0x1009): an LZ77 variant
// with a 4096-byte ring dictionary primed with common RTF words.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tolvrek::component {

// The RTF text, or nothing when the header is not a compressed-RTF header or the data
// ends before its end marker. Stored ("MELA") data is returned as it is. Output never
// grows past the size the header declares.
std::optional<std::string> DecompressRtf(std::string_view data);

// Compresses with literals only; what Outlook writes for data it cannot shrink, and
// enough for tests and fuzz seeds to make valid input.
std::string CompressRtfLiterals(std::string_view rtf);

}  // namespace tolvrek::component
