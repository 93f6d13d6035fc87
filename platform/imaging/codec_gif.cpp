// GIF through giflib: frames are drawn onto the logical screen in turn (a frame
// shows what the earlier ones left, as viewers show the first pass of an
// animation); writing makes one frame with up to 256 colours, one of them
// transparent when the picture has transparency.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/imaging/codec_internal.h"

namespace tolvrek::imaging {
namespace {

// giflib has no text for some of its codes.
std::string ErrorText(int code) {
    // Falls back to the numeric code when giflib has no text for it.
    const char* text = GifErrorString(code);
    return text ? text : "error " + std::to_string(code);
}

// A read cursor over the caller's bytes. giflib reaches it through UserData, so it must outlive
// the GifFileType.
struct GifIn {
    std::span<const std::uint8_t> data;
    std::size_t pos = 0;
};

int ReadGif(GifFileType* gif, GifByteType* out, int n) {
    auto* in = static_cast<GifIn*>(gif->UserData);
    // Copies at most n bytes: fewer near the end, and none once the data is used up.
    const std::size_t take =
        std::min<std::size_t>(static_cast<std::size_t>(n), in->data.size() - in->pos);
    std::memcpy(out, in->data.data() + in->pos, take);
    in->pos += take;
    return static_cast<int>(take);
}

struct GifCloser {
    void operator()(GifFileType* g) const {
        int err = 0;
        // Closing releases everything giflib read; the error code it reports is not used.
        DGifCloseFile(g, &err);
    }
};
using GifPtr = std::unique_ptr<GifFileType, GifCloser>;

// `in` belongs to the caller and must be declared before the returned pointer, so it is destroyed
// after it, as both callers do.
GifPtr OpenAndSlurp(std::span<const std::uint8_t> data, GifIn& in) {
    in.data = data;
    int err = 0;
    GifPtr gif(DGifOpen(&in, ReadGif, &err));
    if (!gif) Fail("GIF", "the file is damaged: " + ErrorText(err));
    // The logical screen size is checked before DGifSlurp reads every frame into memory.
    CheckSize("GIF", gif->SWidth, gif->SHeight);
    if (DGifSlurp(gif.get()) != GIF_OK)
        Fail("GIF", "the file is damaged: " + ErrorText(gif->Error));
    if (gif->ImageCount <= 0) Fail("GIF", "the file holds no picture");
    return gif;
}

}  // namespace

int GifFrameCount(std::span<const std::uint8_t> data) {
    GifIn in;
    GifPtr gif = OpenAndSlurp(data, in);
    int count = 0;
    for (int i = 0; i < gif->ImageCount; ++i)
        if (gif->SavedImages[i].RasterBits) ++count;
    return count;
}

Bitmap DecodeGif(std::span<const std::uint8_t> data, int frame) {
    GifIn in;
    GifPtr gif = OpenAndSlurp(data, in);
    if (frame >= gif->ImageCount || !gif->SavedImages[frame].RasterBits)
        Fail("GIF", "no picture number " + std::to_string(frame));
    // The canvas is the logical screen and starts fully transparent, so areas no frame covers stay
    // transparent.
    Bitmap b = Bitmap::Create(gif->SWidth, gif->SHeight, 0);
    b.source_bits_per_pixel = 8;
    for (int f = 0; f <= frame; ++f) {
        const SavedImage& image = gif->SavedImages[f];
        if (!image.RasterBits) continue;
        const ColorMapObject* map =
            image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : gif->SColorMap;
        if (!map) Fail("GIF", "a picture has no colour table");
        GraphicsControlBlock gcb;
        // Preset so a frame without a control block has no transparent colour.
        gcb.TransparentColor = NO_TRANSPARENT_COLOR;
        DGifSavedExtensionToGCB(gif.get(), f, &gcb);
        // Only the requested frame's table and transparency are recorded, with its transparent
        // entry at alpha 0.
        if (f == frame) {
            b.source_palette.clear();
            for (int i = 0; i < map->ColorCount; ++i) {
                const GifColorType& c = map->Colors[i];
                const std::uint32_t a = i == gcb.TransparentColor ? 0 : 255;
                b.source_palette.push_back(a << 24 | std::uint32_t{c.Red} << 16 |
                                           std::uint32_t{c.Green} << 8 | c.Blue);
            }
            b.source_has_alpha = gcb.TransparentColor != NO_TRANSPARENT_COLOR;
        }
        const GifImageDesc& d = image.ImageDesc;
        for (int y = 0; y < d.Height; ++y) {
            const int sy = d.Top + y;
            // Parts outside the screen are dropped. For example, a frame at Left 10 and Width 20
            // on a 25-wide screen draws only columns 10 to 24.
            if (sy < 0 || sy >= b.height) continue;
            for (int x = 0; x < d.Width; ++x) {
                const int sx = d.Left + x;
                if (sx < 0 || sx >= b.width) continue;
                const int index = image.RasterBits[static_cast<std::size_t>(y) * d.Width + x];
                // Transparent and out-of-table indices leave what earlier frames drew.
                if (index == gcb.TransparentColor || index >= map->ColorCount) continue;
                const GifColorType& c = map->Colors[index];
                b.SetPixel(sx, sy,
                           0xFF000000u | std::uint32_t{c.Red} << 16 | std::uint32_t{c.Green} << 8 |
                               c.Blue);
            }
        }
    }
    if (!b.source_has_alpha && !b.HasTransparency()) b.source_has_alpha = false;
    return b;
}

namespace {

int WriteGif(GifFileType* gif, const GifByteType* data, int n) {
    auto* out = static_cast<Bytes*>(gif->UserData);
    out->insert(out->end(), data, data + n);
    return n;
}

}  // namespace

Bytes EncodeGif(const Bitmap& b, const ImageWriteOptions& options) {
    // A depth of 0, or more than 8 bits, means 8, that is up to 256 colours.
    int bits =
        options.bits_per_pixel == 0 || options.bits_per_pixel > 8 ? 8 : options.bits_per_pixel;
    Indexed indexed = ToIndexed(b, 1 << bits, options.palette);
    // This is the smallest table of at least 2 entries that holds the palette. For example, 5
    // colours give table_bits 3, which is 8 entries.
    int table_bits = 1;
    while ((1 << table_bits) < static_cast<int>(indexed.palette.size()))
        ++table_bits;
    int transparent = NO_TRANSPARENT_COLOR;
    // The first palette entry with alpha 0 becomes the transparent index.
    for (std::size_t i = 0; i < indexed.palette.size(); ++i)
        if ((indexed.palette[i] >> 24) == 0) {
            transparent = static_cast<int>(i);
            break;
        }

    Bytes out;
    int err = 0;
    GifFileType* gif = EGifOpen(&out, WriteGif, &err);
    if (!gif) Fail("GIF", "cannot encode: " + ErrorText(err));
    ColorMapObject* map = GifMakeMapObject(1 << table_bits, nullptr);
    // Table entries past the palette are black.
    for (int i = 0; i < map->ColorCount; ++i) {
        const std::uint32_t c =
            i < static_cast<int>(indexed.palette.size()) ? indexed.palette[i] : 0;
        map->Colors[i] =
            GifColorType{static_cast<GifByteType>(c >> 16), static_cast<GifByteType>(c >> 8),
                         static_cast<GifByteType>(c)};
    }
    // The order is screen descriptor, optional control block, image descriptor, then each row.
    // Once a step fails, `ok` makes every later step skip.
    bool ok = EGifPutScreenDesc(gif, b.width, b.height, table_bits, 0, map) == GIF_OK;
    if (ok && transparent != NO_TRANSPARENT_COLOR) {
        GraphicsControlBlock gcb{};
        gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
        gcb.TransparentColor = transparent;
        GifByteType ext[4];
        EGifGCBToExtension(&gcb, ext);
        ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext) == GIF_OK;
    }
    ok = ok && EGifPutImageDesc(gif, 0, 0, b.width, b.height, false, nullptr) == GIF_OK;
    for (int y = 0; ok && y < b.height; ++y)
        ok = EGifPutLine(gif, indexed.indices.data() + static_cast<std::size_t>(y) * b.width,
                         b.width) == GIF_OK;
    // The write error is read before EGifCloseFile releases gif. The message then uses it when a
    // write step failed, and the close error otherwise.
    const int write_error = gif->Error;
    GifFreeMapObject(map);
    const bool closed = EGifCloseFile(gif, &err) == GIF_OK;
    if (!ok || !closed) Fail("GIF", "cannot encode: " + ErrorText(ok ? err : write_error));
    return out;
}

}  // namespace tolvrek::imaging
