/*
 * Decodes JPEG 2000 bytes in memory with OpenJPEG. The leading bytes choose a JP2 or J2K decoder,
 * and a Reader with Read, Skip and Seek callbacks serves the span as its stream. The header's size
 * and component count are checked before any sample is decoded. Sample then scales each
 * component's value at every pixel to one byte of a BGRA bitmap. The unique_ptr closers free the
 * codec, stream and image on every Fail path.
 */
#include "convert/jpx_decoder.h"

#include <openjpeg.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "platform/imaging/image_codecs.h"

namespace tolvrek {
namespace {

// The leading bytes that select the JP2 decoder; kJ2kSignature selects the bare codestream
// decoder.
constexpr std::uint8_t kJp2Signature[] = {0, 0, 0, 12, 'j', 'P', ' ', ' ', 13, 10, 0x87, 10};
constexpr std::uint8_t kJ2kSignature[] = {0xFF, 0x4F, 0xFF, 0x51};
// A header may claim any size; OpenJPEG holds 32 bits per sample while decoding,
// so the cap sits below the imaging layer's.
constexpr std::int64_t kMaxPixels = std::int64_t{1} << 25;

// Every failure in this file becomes an EImageError, which DecodeJpxToPng turns into false.
[[noreturn]] void Fail(const std::string& reason) {
    throw EImageError(Utf8ToUtf16("JPEG 2000 image is damaged: " + reason));
}

// The memory stream OpenJPEG reads; pos never passes data.size().
struct Reader {
    std::span<const std::uint8_t> data;
    std::size_t pos = 0;
};

OPJ_SIZE_T Read(void* buffer, OPJ_SIZE_T size, void* user) {
    auto* r = static_cast<Reader*>(user);
    const std::size_t left = r->data.size() - r->pos;
    // OpenJPEG takes (OPJ_SIZE_T)-1 as the end of the stream; a short read returns only what is
    // left.
    if (left == 0) return OPJ_SIZE_T(-1);
    const std::size_t n = std::min<std::size_t>(size, left);
    std::memcpy(buffer, r->data.data() + r->pos, n);
    r->pos += n;
    return n;
}

OPJ_OFF_T Skip(OPJ_OFF_T count, void* user) {
    auto* r = static_cast<Reader*>(user);
    // A backward skip stops at the start and reports the distance actually moved: from pos 10, a
    // skip of -20 returns -10.
    if (count < 0) {
        const std::size_t back = std::min<std::size_t>(std::size_t(-count), r->pos);
        r->pos -= back;
        return -OPJ_OFF_T(back);
    }
    const std::size_t n = std::min<std::size_t>(std::size_t(count), r->data.size() - r->pos);
    r->pos += n;
    return OPJ_OFF_T(n);
}

OPJ_BOOL Seek(OPJ_OFF_T to, void* user) {
    auto* r = static_cast<Reader*>(user);
    // Seeking exactly to the end is allowed; beyond it, or before the start, fails.
    if (to < 0 || std::uint64_t(to) > r->data.size()) return OPJ_FALSE;
    r->pos = std::size_t(to);
    return OPJ_TRUE;
}

// Messages are discarded; failures still arrive through the return values checked below.
void Quiet(const char*, void*) {}

struct CodecCloser {
    void operator()(opj_codec_t* c) const { opj_destroy_codec(c); }
};
struct StreamCloser {
    void operator()(opj_stream_t* s) const { opj_stream_destroy(s); }
};
struct ImageCloser {
    void operator()(opj_image_t* i) const { opj_image_destroy(i); }
};

// A sample of component c at picture pixel (x, y), scaled to 8 bits.
std::uint8_t Sample(const opj_image_comp_t& c, const opj_image_t& img, int x, int y) {
    // A zero sub-sampling factor is treated as 1 so the divisions below cannot divide by zero.
    const std::uint32_t dx = std::max<std::uint32_t>(1, c.dx),
                        dy = std::max<std::uint32_t>(1, c.dy);
    // Component grids start at ceil(x0 / dx); pixels map onto them by division.
    std::uint32_t cx = (img.x0 + std::uint32_t(x)) / dx, cy = (img.y0 + std::uint32_t(y)) / dy;
    const std::uint32_t ox = (c.x0 + 0), oy = (c.y0 + 0);
    // Offsets before the component's origin or past its edge clamp to the nearest stored sample,
    // so every pixel reads inside c.data.
    cx = cx >= ox ? cx - ox : 0;
    cy = cy >= oy ? cy - oy : 0;
    cx = std::min(cx, c.w - 1);
    cy = std::min(cy, c.h - 1);
    std::int64_t v = c.data[std::size_t(cy) * c.w + cx];
    // Signed samples are shifted up by half the range, so for 8 bits -128 becomes 0.
    if (c.sgnd) v += std::int64_t{1} << (c.prec - 1);
    const std::int64_t max = (std::int64_t{1} << c.prec) - 1;
    v = std::clamp<std::int64_t>(v, 0, max);
    // For 12 bits, max is 4095: the value 2048 gives (2048*255+2047)/4095 = 128, and 4095 gives
    // 255. A 1-bit sample becomes 0 or 255.
    return std::uint8_t(c.prec == 8 ? v : (v * 255 + max / 2) / max);
}

}  // namespace

Bitmap DecodeJpx(std::span<const std::uint8_t> data) {
    OPJ_CODEC_FORMAT format;
    // Fewer bytes than a signature can never match, so short input fails here.
    if (data.size() >= sizeof kJp2Signature &&
        std::memcmp(data.data(), kJp2Signature, sizeof kJp2Signature) == 0)
        format = OPJ_CODEC_JP2;
    else if (data.size() >= sizeof kJ2kSignature &&
             std::memcmp(data.data(), kJ2kSignature, sizeof kJ2kSignature) == 0)
        format = OPJ_CODEC_J2K;
    else
        Fail("no JP2 or J2K signature");

    std::unique_ptr<opj_codec_t, CodecCloser> codec(opj_create_decompress(format));
    if (!codec) Fail("no decoder");
    opj_set_info_handler(codec.get(), Quiet, nullptr);
    opj_set_warning_handler(codec.get(), Quiet, nullptr);
    opj_set_error_handler(codec.get(), Quiet, nullptr);
    opj_dparameters_t params;
    opj_set_default_decoder_parameters(&params);
    if (!opj_setup_decoder(codec.get(), &params)) Fail("decoder set-up");

    Reader reader{data};
    // A 64 KiB input stream; the stated length lets OpenJPEG know where the data ends.
    std::unique_ptr<opj_stream_t, StreamCloser> stream(opj_stream_create(1 << 16, OPJ_TRUE));
    if (!stream) Fail("no stream");
    opj_stream_set_user_data(stream.get(), &reader, nullptr);
    opj_stream_set_user_data_length(stream.get(), data.size());
    opj_stream_set_read_function(stream.get(), Read);
    opj_stream_set_skip_function(stream.get(), Skip);
    opj_stream_set_seek_function(stream.get(), Seek);

    opj_image_t* raw = nullptr;
    // The header can fail after an image has been allocated, so raw is destroyed before Fail.
    if (!opj_read_header(stream.get(), codec.get(), &raw)) {
        opj_image_destroy(raw);
        Fail("header");
    }
    std::unique_ptr<opj_image_t, ImageCloser> image(raw);
    // Width and height are taken in 64 bits so that x1 - x0 cannot wrap and the product cannot
    // overflow. The cap of 1 << 25 pixels rejects, for instance, 6000 by 6000 (36,000,000 pixels)
    // before decoding allocates samples.
    const std::int64_t width = std::int64_t(image->x1) - image->x0;
    const std::int64_t height = std::int64_t(image->y1) - image->y0;
    if (width <= 0 || height <= 0 || width * height > kMaxPixels) Fail("picture size");
    if (image->numcomps == 0 || image->numcomps > 4) Fail("component count");
    if (!opj_decode(codec.get(), stream.get(), image.get()) ||
        !opj_end_decompress(codec.get(), stream.get()))
        Fail("codestream");

    const opj_image_t& img = *image;
    const unsigned n = img.numcomps;
    for (unsigned i = 0; i < n; ++i) {
        const opj_image_comp_t& c = img.comps[i];
        // These checks keep Sample's shifts defined (prec at least 1) and its products small (prec
        // at most 16), and keep c.w - 1 from wrapping.
        if (!c.data || c.w == 0 || c.h == 0 || c.prec < 1 || c.prec > 16) Fail("component layout");
    }
    // A picture whose colours need an ICC profile or a CMYK/YCC transform is read as
    // its plain components: close enough for the pictures mails carry.
    const bool colour = n >= 3;
    // One component is grey, two are grey and alpha, three RGB, four RGBA; alpha is always the
    // last component.
    const bool alpha = n == 2 || n == 4;
    Bitmap out = Bitmap::Create(int(width), int(height));
    for (int y = 0; y < int(height); ++y) {
        std::uint8_t* row = out.row(y);
        for (int x = 0; x < int(width); ++x) {
            std::uint8_t r, g, b, a = 255;
            r = Sample(img.comps[0], img, x, y);
            if (colour) {
                g = Sample(img.comps[1], img, x, y);
                b = Sample(img.comps[2], img, x, y);
            } else {
                g = b = r;
            }
            if (alpha) a = Sample(img.comps[n - 1], img, x, y);
            // Bitmap rows are stored as B, G, R, A bytes, four per pixel.
            row[x * 4 + 0] = b;
            row[x * 4 + 1] = g;
            row[x * 4 + 2] = r;
            row[x * 4 + 3] = a;
        }
    }
    out.source_bits_per_pixel = alpha ? 32 : 24;
    out.source_has_alpha = alpha;
    return out;
}

bool DecodeJpxToPng(Bytes& bytes) {
    try {
        // bytes is replaced only after encoding succeeds, so a failure leaves it untouched; other
        // exception types still pass to the caller.
        Bytes png = EncodeImage(DecodeJpx(bytes), ImageFileFormat::Png);
        bytes = std::move(png);
        return true;
    } catch (const EImageError&) {
        return false;
    }
}

}  // namespace tolvrek
