// The files the image tool bridge reads itself: JPEG headers, EPS heads, the PPM that
// ffmpeg writes, and the tool's INI setting.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>

#include "convert/image_tool_bridge.h"
#include "convert/ini_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvrek;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::istringstream in(bytes);
    const int bits = JpegSampleBits(in);
    if (bits < 0 || bits > 255) std::abort();
    (void)EpsTextHasEmptyBoundingBox(bytes);

    const Bytes bmp = Ppm16ToBmp(Bytes(bytes.begin(), bytes.end()));
    if (!bmp.empty()) {
        const std::uint32_t width = bmp[18] | (bmp[19] << 8) | (bmp[20] << 16) | (bmp[21] << 24);
        const std::uint32_t height = bmp[22] | (bmp[23] << 8) | (bmp[24] << 16) | (bmp[25] << 24);
        if (bmp.size() != 54 + static_cast<std::size_t>((width * 3 + 3) / 4 * 4) * height)
            std::abort();
    }
    (void)ReadIniText(Utf8ToUtf16(bytes), u"Magick", u"App", u"");
    return 0;
}
