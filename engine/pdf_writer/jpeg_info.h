// The size and colour components a JPEG's frame header declares: what a PDF picture
// dictionary needs when the JPEG bytes are passed through unchanged.
#pragma once

#include <cstdint>
#include <span>

namespace tolvrek {

// False when the bytes hold no JPEG frame header with 1, 3 or 4 components.
bool PdfJpegInfo(std::span<const std::uint8_t> jpeg, int& width, int& height, int& components);

}  // namespace tolvrek
