#include "engine/html/ht_image_decoder.h"

#include <gif_lib.h>
#include <png.h>
// jpeglib.h needs the standard types first.
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <jpeglib.h>

namespace tolvrek {
namespace {

std::uint32_t Be32(std::span<const std::uint8_t> d, std::size_t at) {
    return (std::uint32_t(d[at]) << 24) | (std::uint32_t(d[at + 1]) << 16) |
           (std::uint32_t(d[at + 2]) << 8) | d[at + 3];
}

bool ProbeJpegSize(std::span<const std::uint8_t> d, THtImage& info) {
    std::size_t at = 2;
    while (at + 9 < d.size()) {
        if (d[at] != 0xFF) {
            ++at;
            continue;
        }
        std::uint8_t marker = d[at + 1];
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        bool sof =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (sof) {
            info.Height = (d[at + 5] << 8) | d[at + 6];
            info.Width = (d[at + 7] << 8) | d[at + 8];
            return info.Width > 0 && info.Height > 0;
        }
        at += 2 + ((d[at + 2] << 8) | d[at + 3]);
    }
    return false;
}

// GIF: more than one image block makes it animated.
bool GifIsAnimated(std::span<const std::uint8_t> d) {
    std::size_t images = 0;
    for (std::size_t i = 13; i + 1 < d.size(); ++i)
        if (d[i] == 0x21 && d[i + 1] == 0xF9) ++images;  // graphic control blocks
    return images > 1;
}

struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

void JpegFail(j_common_ptr info) {
    std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}

bool DecodeJpeg(std::span<const std::uint8_t> d, THtBitmap32& out) {
    jpeg_decompress_struct info;
    JpegError error;
    info.err = jpeg_std_error(&error.mgr);
    error.mgr.error_exit = JpegFail;
    error.mgr.output_message = [](j_common_ptr) {};
    // Only plain data lives across the jump: the pixels go straight into out.
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        out = {};
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, d.data(), (unsigned long)d.size());
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_EXT_BGRA;
    jpeg_start_decompress(&info);
    out.Width = int(info.output_width);
    out.Height = int(info.output_height);
    out.Pixels.assign(std::size_t(out.Width) * out.Height, 0);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row =
            reinterpret_cast<JSAMPROW>(&out.Pixels[std::size_t(info.output_scanline) * out.Width]);
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    for (auto& p : out.Pixels)
        p |= 0xFF000000u;  // BGRA bytes read as little-endian ARGB
    return true;
}

bool DecodePng(std::span<const std::uint8_t> d, THtBitmap32& out) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, d.data(), d.size())) return false;
    image.format = PNG_FORMAT_BGRA;  // little-endian 0xAARRGGBB
    if (std::uint64_t(image.width) * image.height > (1u << 28)) {
        png_image_free(&image);
        return false;
    }
    out.Width = int(image.width);
    out.Height = int(image.height);
    out.Pixels.assign(std::size_t(out.Width) * out.Height, 0);
    if (!png_image_finish_read(&image, nullptr, out.Pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        out = {};
        return false;
    }
    return true;
}

struct GifSource {
    std::span<const std::uint8_t> data;
    std::size_t at = 0;
};

int GifRead(GifFileType* gif, GifByteType* buffer, int size) {
    auto* src = static_cast<GifSource*>(gif->UserData);
    std::size_t n = std::min<std::size_t>(std::size_t(size), src->data.size() - src->at);
    std::memcpy(buffer, src->data.data() + src->at, n);
    src->at += n;
    return int(n);
}

bool DecodeGif(std::span<const std::uint8_t> d, THtBitmap32& out) {
    GifSource src{d};
    int error = 0;
    GifFileType* gif = DGifOpen(&src, GifRead, &error);
    if (!gif) return false;
    bool ok = DGifSlurp(gif) == GIF_OK && gif->ImageCount > 0 && gif->SWidth > 0 &&
              gif->SHeight > 0 && std::int64_t(gif->SWidth) * gif->SHeight <= (1 << 28);
    if (ok) {
        const SavedImage& frame = gif->SavedImages[0];
        const ColorMapObject* map =
            frame.ImageDesc.ColorMap ? frame.ImageDesc.ColorMap : gif->SColorMap;
        int transparent = -1;
        GraphicsControlBlock gcb;
        if (DGifSavedExtensionToGCB(gif, 0, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
        out.Width = gif->SWidth;
        out.Height = gif->SHeight;
        out.Pixels.assign(std::size_t(out.Width) * out.Height, 0);  // uncovered: transparent
        const GifImageDesc& desc = frame.ImageDesc;
        for (int y = 0; y < desc.Height; ++y) {
            for (int x = 0; x < desc.Width; ++x) {
                int px = desc.Left + x, py = desc.Top + y;
                if (px < 0 || py < 0 || px >= out.Width || py >= out.Height) continue;
                int index = frame.RasterBits[std::size_t(y) * desc.Width + x];
                if (index == transparent || !map || index >= map->ColorCount) continue;
                const GifColorType& c = map->Colors[index];
                out.Pixels[std::size_t(py) * out.Width + px] = HtArgb(255, c.Red, c.Green, c.Blue);
            }
        }
    }
    DGifCloseFile(gif, &error);
    if (!ok) out = {};
    return ok;
}

class TLibraryImageDecoder final : public IHtImageDecoder {
  public:
    bool Probe(std::span<const std::uint8_t> d, THtImage& info) const override {
        info.Format = SniffImageFormat(d);
        info.Animated = false;
        switch (info.Format) {
            case THtImageFormat::Png:
                if (d.size() < 24) return false;
                info.Width = int(Be32(d, 16));
                info.Height = int(Be32(d, 20));
                return info.Width > 0 && info.Height > 0;
            case THtImageFormat::Gif:
                info.Width = d[6] | (d[7] << 8);
                info.Height = d[8] | (d[9] << 8);
                info.Animated = GifIsAnimated(d);
                return info.Width > 0 && info.Height > 0;
            case THtImageFormat::Jpeg:
                return ProbeJpegSize(d, info);
            case THtImageFormat::Bmp:
                if (d.size() < 26) return false;
                info.Width = d[18] | (d[19] << 8) | (d[20] << 16) | (d[21] << 24);
                info.Height = std::abs(int(d[22] | (d[23] << 8) | (d[24] << 16) | (d[25] << 24)));
                return info.Width > 0 && info.Height > 0;
            default:
                return false;  // TIFF and WebP wait for the imaging layer
        }
    }

    bool Decode(std::span<const std::uint8_t> d, THtBitmap32& out) const override {
        out = {};
        switch (SniffImageFormat(d)) {
            case THtImageFormat::Png:
                return DecodePng(d, out);
            case THtImageFormat::Jpeg:
                return DecodeJpeg(d, out);
            case THtImageFormat::Gif:
                return DecodeGif(d, out);
            default:
                return false;
        }
    }
};

std::mutex g_decoder_mutex;
std::shared_ptr<const IHtImageDecoder> g_decoder;

}  // namespace

THtImageFormat SniffImageFormat(std::span<const std::uint8_t> d) {
    auto starts = [&](const char* magic, std::size_t n) {
        return d.size() >= n && std::memcmp(d.data(), magic, n) == 0;
    };
    if (starts("\x89PNG\r\n\x1a\n", 8)) return THtImageFormat::Png;
    if (d.size() >= 10 && (starts("GIF87a", 6) || starts("GIF89a", 6))) return THtImageFormat::Gif;
    if (starts("\xFF\xD8\xFF", 3)) return THtImageFormat::Jpeg;
    if (starts("BM", 2) && d.size() >= 26) return THtImageFormat::Bmp;
    if (starts("II*\0", 4) || starts("MM\0*", 4)) return THtImageFormat::Tiff;
    if (d.size() >= 12 && starts("RIFF", 4) && std::memcmp(d.data() + 8, "WEBP", 4) == 0)
        return THtImageFormat::Webp;
    return THtImageFormat::Unknown;
}

std::shared_ptr<const IHtImageDecoder> MakeLibraryImageDecoder() {
    return std::make_shared<TLibraryImageDecoder>();
}

std::shared_ptr<const IHtImageDecoder> HtImageDecoder() {
    std::lock_guard lock(g_decoder_mutex);
    if (!g_decoder) g_decoder = MakeLibraryImageDecoder();
    return g_decoder;
}

void SetHtImageDecoder(std::shared_ptr<const IHtImageDecoder> decoder) {
    std::lock_guard lock(g_decoder_mutex);
    g_decoder = std::move(decoder);
}

}  // namespace tolvrek
