// Metafiles as the kit's page rendering writes them: the page bitmap as one
// stretched device-independent bitmap over a frame of the page's size.
#include "platform/imaging/metafile.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/imaging/codec_internal.h"

namespace tolvrek {
namespace {

using imaging::Fail;

// Appends v as four little-endian bytes, the byte order of every field written here.
void Put32(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void Put16(Bytes& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
// Overwrites four bytes in place, for header fields known only once the body is written.
void Set32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t Get32(std::span<const std::uint8_t> d, std::size_t at) {
    return std::uint32_t{d[at]} | std::uint32_t{d[at + 1]} << 8 | std::uint32_t{d[at + 2]} << 16 |
           std::uint32_t{d[at + 3]} << 24;
}
std::uint16_t Get16(std::span<const std::uint8_t> d, std::size_t at) {
    return static_cast<std::uint16_t>(d[at] | d[at + 1] << 8);
}

// BITMAPINFOHEADER + 24-bit bottom-up rows.
Bytes Dib(const Bitmap& b) {
    // 24-bit rows are padded to 4 bytes: width 9 gives 27 pixel bytes, rounded up to 28.
    const std::size_t row_bytes = ((static_cast<std::size_t>(b.width) * 24 + 31) / 32) * 4;
    Bytes d;
    d.reserve(40 + row_bytes * b.height);
    Put32(d, 40);
    Put32(d, static_cast<std::uint32_t>(b.width));
    // A positive height declares bottom-up rows, hence the loop below starting at the last row.
    Put32(d, static_cast<std::uint32_t>(b.height));
    Put16(d, 1);
    Put16(d, 24);
    Put32(d, 0);
    Put32(d, static_cast<std::uint32_t>(row_bytes * b.height));
    Put32(d, 0);
    Put32(d, 0);
    Put32(d, 0);
    Put32(d, 0);
    for (int y = b.height - 1; y >= 0; --y) {
        const std::size_t start = d.size();
        d.resize(start + row_bytes, 0);
        const std::uint8_t* src = b.row(y);
        std::uint8_t* dst = d.data() + start;
        for (int x = 0; x < b.width; ++x) {
            // Drawn over white, as a metafile player would show it.
            const int a = src[x * 4 + 3];
            // Each source pixel's first three bytes become the DIB's three colour bytes, blended
            // with white by the fourth: a = 0 gives 255, a = 255 keeps the value, a = 128 turns 0
            // into 127.
            for (int c = 0; c < 3; ++c)
                dst[x * 3 + c] =
                    static_cast<std::uint8_t>((src[x * 4 + c] * a + 255 * (255 - a)) / 255);
        }
    }
    return d;
}

void EmfPlusComment(Bytes& out, bool header) {
    // EMR_COMMENT carrying one EMF+ record: the header (dual mode: the EMF records
    // that follow draw the same picture) or the end-of-file record.
    const std::uint32_t record_size = header ? 28 : 12;
    Put32(out, 70);
    // The 8-byte record header, DataSize and identifier plus the EMF+ record: 44 bytes for the
    // header, 28 for the end record.
    Put32(out, 12 + 4 + record_size);
    Put32(out, 4 + record_size);  // DataSize
    Put32(out, 0x2B464D45);       // "EMF+"
    Put16(out, header ? 0x4001 : 0x4002);
    Put16(out, header ? 1 : 0);
    Put32(out, record_size);
    Put32(out, record_size - 12);
    if (header) {
        Put32(out, 0xDBC01002);  // version
        Put32(out, 1);           // reference device: video display
        Put32(out, 96);
        Put32(out, 96);
    }
}

// Prefixes a 14-byte file header so DecodeBmp can read a bare DIB; the bits offset assumes the
// bits directly follow bmi, which must already include any colour table.
Bytes BmpFromDib(std::span<const std::uint8_t> bmi, std::span<const std::uint8_t> bits) {
    Bytes bmp;
    bmp.push_back('B');
    bmp.push_back('M');
    Put32(bmp, static_cast<std::uint32_t>(14 + bmi.size() + bits.size()));
    Put32(bmp, 0);
    Put32(bmp, static_cast<std::uint32_t>(14 + bmi.size()));
    bmp.insert(bmp.end(), bmi.begin(), bmi.end());
    bmp.insert(bmp.end(), bits.begin(), bits.end());
    return bmp;
}

}  // namespace

Bytes EncodeEmf(const Bitmap& b, double width_pt, double height_pt, bool emf_plus) {
    if (b.empty()) Fail("EMF", "the bitmap to write is empty");
    const Bytes dib = Dib(b);
    // Points to hundredths of a millimetre, 2540 per 72 points: 595 pt gives 20990, 842 pt gives
    // 29704.
    const std::int32_t frame_w = static_cast<std::int32_t>(std::lround(width_pt * 2540.0 / 72.0));
    const std::int32_t frame_h = static_cast<std::int32_t>(std::lround(height_pt * 2540.0 / 72.0));
    Bytes out;
    out.reserve(dib.size() + 300);
    // EMR_HEADER with the pixel-format and micrometre extensions (108 bytes).
    Put32(out, 1);
    Put32(out, 108);
    // Pixel bounds and, below, the frame are inclusive, hence the -1 that DecodeMetafile adds
    // back.
    for (std::int32_t v : {0, 0, b.width - 1, b.height - 1})
        Put32(out, static_cast<std::uint32_t>(v));
    for (std::int32_t v : {0, 0, frame_w - 1, frame_h - 1})
        Put32(out, static_cast<std::uint32_t>(v));
    Put32(out, 0x464D4520);  // " EMF"
    Put32(out, 0x10000);
    Put32(out, 0);  // file size, set below
    Put32(out, 0);  // record count, set below
    Put16(out, 1);  // handles
    Put16(out, 0);
    Put32(out, 0);  // description
    Put32(out, 0);
    Put32(out, 0);  // palette entries
    // The reference device: the bitmap's pixels over the frame's millimetres.
    Put32(out, static_cast<std::uint32_t>(b.width));
    Put32(out, static_cast<std::uint32_t>(b.height));
    // Millimetres, at least 1: the frames above give 210 by 297.
    Put32(out, static_cast<std::uint32_t>(std::max(1L, std::lround(frame_w / 100.0))));
    Put32(out, static_cast<std::uint32_t>(std::max(1L, std::lround(frame_h / 100.0))));
    Put32(out, 0);
    Put32(out, 0);
    Put32(out, 0);
    Put32(out, static_cast<std::uint32_t>(frame_w * 10));
    Put32(out, static_cast<std::uint32_t>(frame_h * 10));
    // Counts the header; each later record adds one, for 3 records, or 5 with EMF+.
    std::uint32_t records = 1;
    if (emf_plus) EmfPlusComment(out, true), ++records;
    // EMR_STRETCHDIBITS
    const std::size_t bmi_size = 40;
    Put32(out, 81);
    // An 80-byte fixed part, then Dib's 40-byte header and 4-byte-padded rows, so the size stays a
    // multiple of 4 as DecodeMetafile requires.
    Put32(out, static_cast<std::uint32_t>(80 + dib.size()));
    for (std::int32_t v : {0, 0, b.width - 1, b.height - 1})
        Put32(out, static_cast<std::uint32_t>(v));
    for (std::int32_t v : {0, 0, 0, 0, b.width, b.height})
        Put32(out, static_cast<std::uint32_t>(v));
    // Info header at 80, its size, bits at 120 and their length: the fields DecodeMetafile reads
    // at offsets 48 to 60.
    Put32(out, 80);
    Put32(out, static_cast<std::uint32_t>(bmi_size));
    Put32(out, static_cast<std::uint32_t>(80 + bmi_size));
    Put32(out, static_cast<std::uint32_t>(dib.size() - bmi_size));
    Put32(out, 0);           // DIB_RGB_COLORS
    Put32(out, 0x00CC0020);  // SRCCOPY
    Put32(out, static_cast<std::uint32_t>(b.width));
    Put32(out, static_cast<std::uint32_t>(b.height));
    out.insert(out.end(), dib.begin(), dib.end());
    ++records;
    if (emf_plus) EmfPlusComment(out, false), ++records;
    // EMR_EOF
    Put32(out, 14);
    Put32(out, 20);
    Put32(out, 0);
    Put32(out, 16);
    Put32(out, 20);
    ++records;
    // Patches file size and record count at offsets 48 and 52 of the header.
    Set32(out, 48, static_cast<std::uint32_t>(out.size()));
    Set32(out, 52, records);
    return out;
}

Bytes EncodeWmf(const Bitmap& b, double width_pt, double height_pt) {
    if (b.empty()) Fail("WMF", "the bitmap to write is empty");
    // The source rectangle below is written as 16-bit values.
    if (b.width > 32767 || b.height > 32767) Fail("WMF", "the picture is too large for a WMF");
    const Bytes dib = Dib(b);
    // Placeable header in units of 1/1440 inch (twips), clamped to 16 bits.
    const double scale = std::min(
        {1440.0 / 72.0, 32767.0 / std::max(width_pt, 1.0), 32767.0 / std::max(height_pt, 1.0)});
    // Units per inch start at 1440 (20 per point) and shrink so neither side passes 32767; 595 by
    // 842 pt keeps 20, giving 11900 by 16840.
    const int inch = static_cast<int>(std::lround(72.0 * scale));
    const std::int16_t right = static_cast<std::int16_t>(std::lround(width_pt * scale));
    const std::int16_t bottom = static_cast<std::int16_t>(std::lround(height_pt * scale));
    Bytes out;
    out.reserve(dib.size() + 100);
    // Left, top, right and bottom follow at offsets 6 to 12 and units per inch at 14, where
    // DecodeMetafile reads them.
    Put32(out, 0x9AC6CDD7);
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, static_cast<std::uint16_t>(right));
    Put16(out, static_cast<std::uint16_t>(bottom));
    Put16(out, static_cast<std::uint16_t>(inch));
    Put32(out, 0);
    std::uint16_t checksum = 0;
    // XOR of the ten 16-bit words before the checksum.
    for (int i = 0; i < 10; ++i)
        checksum ^= static_cast<std::uint16_t>(out[i * 2] | out[i * 2 + 1] << 8);
    Put16(out, checksum);
    // From here the size field lies at +6 and the largest-record field at +12.
    const std::size_t meta_start = out.size();
    // META_HEADER (sizes in 16-bit words, set below).
    Put16(out, 1);
    Put16(out, 9);
    Put16(out, 0x0300);
    Put32(out, 0);
    Put16(out, 0);
    Put32(out, 0);
    Put16(out, 0);
    // Size in words is 3 (32-bit size and function) plus one per parameter; parameters go in the
    // order given, y before x for these records.
    auto record = [&](std::uint16_t function, std::initializer_list<std::int16_t> params) {
        Put32(out, static_cast<std::uint32_t>(3 + params.size()));
        Put16(out, function);
        for (std::int16_t p : params)
            Put16(out, static_cast<std::uint16_t>(p));
    };
    record(0x020B, {0, 0});           // SETWINDOWORG (y, x)
    record(0x020C, {bottom, right});  // SETWINDOWEXT (y, x)
    // META_STRETCHDIB: ROP, colour usage, source and destination rectangles, DIB.
    const std::size_t dib_words = (dib.size() + 1) / 2;
    // Words: 3 for size and function, 2 for the ROP, 1 for colour usage, 8 for the rectangles,
    // then the DIB rounded up.
    const std::uint32_t stretch_words = static_cast<std::uint32_t>(3 + 2 + 1 + 8 + dib_words);
    Put32(out, stretch_words);
    Put16(out, 0x0F43);
    Put32(out, 0x00CC0020);
    Put16(out, 0);
    // Source height, width, y, x, then destination height, width, y, x; the DIB thus starts 28
    // bytes into the record, where DecodeMetafile looks for it.
    for (std::int16_t v :
         {static_cast<std::int16_t>(b.height), static_cast<std::int16_t>(b.width), std::int16_t{0},
          std::int16_t{0}, bottom, right, std::int16_t{0}, std::int16_t{0}})
        Put16(out, static_cast<std::uint16_t>(v));
    out.insert(out.end(), dib.begin(), dib.end());
    // Matches the rounding up in dib_words.
    if (dib.size() % 2) out.push_back(0);
    record(0x0000, {});  // META_EOF
    const std::size_t words = (out.size() - meta_start) / 2;
    Set32(out, meta_start + 6, static_cast<std::uint32_t>(words));
    // The stretch record is the largest one written, so it fills the maximum-record field.
    Set32(out, meta_start + 12, stretch_words);
    return out;
}

MetafilePicture DecodeMetafile(std::span<const std::uint8_t> d) {
    MetafilePicture pic;
    // Taken as EMF when the first record has type 1 and offset 40 holds the signature.
    if (d.size() >= 88 && Get32(d, 0) == 1 && Get32(d, 40) == 0x464D4520) {
        const std::int32_t fl = static_cast<std::int32_t>(Get32(d, 24)),
                           ft = static_cast<std::int32_t>(Get32(d, 28));
        const std::int32_t fr = static_cast<std::int32_t>(Get32(d, 32)),
                           fb = static_cast<std::int32_t>(Get32(d, 36));
        // Inclusive frame back to points: 0 to 20989 gives 20990 × 72 / 2540 ≈ 595.
        pic.width_pt = (static_cast<double>(fr) - fl + 1) * 72.0 / 2540.0;
        pic.height_pt = (static_cast<double>(fb) - ft + 1) * 72.0 / 2540.0;
        std::size_t at = 0;
        while (at + 8 <= d.size()) {
            const std::uint32_t type = Get32(d, at), size = Get32(d, at + 4);
            // Each record, starting with the header at offset 0, must be at least 8 bytes, a
            // multiple of 4 and within data; a truncated file fails here.
            if (size < 8 || size % 4 || size > d.size() - at) Fail("EMF", "a record is damaged");
            if (type == 81 && size >= 80) {
                const auto rec = d.subspan(at, size);
                const std::uint32_t off_bmi = Get32(rec, 48), cb_bmi = Get32(rec, 52);
                const std::uint32_t off_bits = Get32(rec, 56), cb_bits = Get32(rec, 60);
                // Checked by subtraction from the record size, so a large offset plus length
                // cannot wrap.
                if (off_bmi > size || cb_bmi > size - off_bmi || off_bits > size ||
                    cb_bits > size - off_bits)
                    Fail("EMF", "the bitmap record is damaged");
                pic.bitmap = imaging::DecodeBmp(
                    BmpFromDib(rec.subspan(off_bmi, cb_bmi), rec.subspan(off_bits, cb_bits)));
                // A non-positive frame falls back to the pixel size, read as points.
                if (!(pic.width_pt > 0 && pic.height_pt > 0))
                    pic.width_pt = pic.bitmap.width, pic.height_pt = pic.bitmap.height;
                return pic;
            }
            // EMR_EOF ends the search.
            if (type == 14) break;
            at += size;
        }
        Fail("EMF", "the metafile holds no bitmap");
    }
    if (d.size() >= 22 + 18 && Get32(d, 0) == 0x9AC6CDD7) {
        const double inch = Get16(d, 14);
        // Units per inch is read unsigned, so only zero is caught, which would divide below.
        if (inch <= 0) Fail("WMF", "the header is damaged");
        const double w =
            static_cast<std::int16_t>(Get16(d, 10)) - static_cast<std::int16_t>(Get16(d, 6));
        const double h =
            static_cast<std::int16_t>(Get16(d, 12)) - static_cast<std::int16_t>(Get16(d, 8));
        // Signed sides; their difference over units per inch gives points: 11900 × 72 / 1440 =
        // 595.
        pic.width_pt = std::abs(w) * 72.0 / inch;
        pic.height_pt = std::abs(h) * 72.0 / inch;
        // Skips the metafile header by its own size in words, stored at its second word.
        std::size_t at = 22 + static_cast<std::size_t>(Get16(d, 22 + 2)) * 2;
        while (at + 6 <= d.size()) {
            // The word count is widened to 64 bits before doubling, so the byte size cannot wrap.
            const std::uint64_t size = std::uint64_t{Get32(d, at)} * 2;
            const std::uint16_t function = Get16(d, at + 4);
            if (size < 6 || size > d.size() - at) Fail("WMF", "a record is damaged");
            if (function == 0x0F43 && size > 28 + 40) {
                const auto rec = d.subspan(at + 28, static_cast<std::size_t>(size) - 28);
                const std::uint32_t bmi_size = Get32(rec, 0);
                if (bmi_size < 40 || bmi_size > rec.size())
                    Fail("WMF", "the bitmap record is damaged");
                const std::uint16_t bpp = Get16(rec, 14);
                const std::uint32_t used = Get32(rec, 32);
                // Up to 8 bits per pixel a colour table follows: biClrUsed entries, or 2^bpp when
                // that is zero (256 at 8 bits); deeper pixels have none.
                std::size_t colours = bpp <= 8 ? (used ? used : (1u << bpp)) : 0;
                if (colours > 256 || bmi_size + colours * 4 > rec.size())
                    Fail("WMF", "the bitmap record is damaged");
                // Counting the table into the header part makes BmpFromDib's bits offset land
                // after it.
                const std::size_t header = bmi_size + colours * 4;
                pic.bitmap =
                    imaging::DecodeBmp(BmpFromDib(rec.subspan(0, header), rec.subspan(header)));
                if (!(pic.width_pt > 0 && pic.height_pt > 0))
                    pic.width_pt = pic.bitmap.width, pic.height_pt = pic.bitmap.height;
                return pic;
            }
            if (function == 0) break;
            at += static_cast<std::size_t>(size);
        }
        Fail("WMF", "the metafile holds no bitmap");
    }
    Fail("Metafile", "the data is no EMF or placeable WMF");
}

MetafilePicture DecodeMetafile(const Bytes& data) {
    return DecodeMetafile(std::span<const std::uint8_t>(data));
}

}  // namespace tolvrek
