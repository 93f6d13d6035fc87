/*
 * Implements the engine's image converter on top of the platform imaging codecs, cairo and a
 * lazily opened librsvg. Raster pictures are decoded into the engine's bitmap buffers at a depth
 * the engine takes, and encoded back to PNG or JPEG, with Bitmap's 32-bit ARGB as the common form
 * between them. HTML is laid out by THtDocument and then either painted to PNG or written as SVG.
 * SVG is drawn by librsvg into an EMF, and file-type icons come from shared-mime-info and the icon
 * themes. StartHtImage registers one shared instance and the JPX decoder with the document
 * converter; StopHtImage unregisters both and drops the instance.
 */
#include "convert/ht_image_converter.h"

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <unordered_map>

#include "convert/jpx_decoder.h"
#include "engine/html/ht_document.h"
#include "engine/html/ht_page_raster.h"
#include "engine/html/ht_svg_canvas.h"
#include "platform/imaging/image_codecs.h"
#include "platform/imaging/metafile.h"
#include "platform/sys/lazy_library.h"

namespace tolvrek {
namespace {

// librsvg (with gdk-pixbuf below it) is opened with the first SVG picture: every use
// of its functions below goes through this table.
#define TOLVREK_RSVG_FUNCTIONS(X)               \
    X(rsvg_handle_get_geometry_for_element)     \
    X(rsvg_handle_get_intrinsic_size_in_pixels) \
    X(rsvg_handle_new_from_data)                \
    X(rsvg_handle_render_document)              \
    X(rsvg_handle_set_dpi)

// Besides one function pointer per name in the table, the lazy API carries the loaded flag and
// error text that SVGtoEMF checks before drawing.
struct RsvgApi : LazyApi {
    TOLVREK_RSVG_FUNCTIONS(TOLVREK_LAZY_SLOT)
};

// Opened once, on the first call, through a function-local static. A load that fails still returns
// the table, with loaded set to false.
const RsvgApi& Rsvg() {
    static const RsvgApi api = OpenLazyApi<RsvgApi>(
        TOLVREK_SONAME_RSVG,
        [](RsvgApi& api, LazyLibraryLoader& loader) { TOLVREK_RSVG_FUNCTIONS(TOLVREK_LAZY_BIND) });
    return api;
}

// These macros let the calls below read as plain librsvg calls while each one goes through the
// lazily bound table.
#define rsvg_handle_get_geometry_for_element Rsvg().rsvg_handle_get_geometry_for_element
#define rsvg_handle_get_intrinsic_size_in_pixels Rsvg().rsvg_handle_get_intrinsic_size_in_pixels
#define rsvg_handle_new_from_data Rsvg().rsvg_handle_new_from_data
#define rsvg_handle_render_document Rsvg().rsvg_handle_render_document
#define rsvg_handle_set_dpi Rsvg().rsvg_handle_set_dpi

// ---------------------------------------------------------------------------------------
// Pixel layouts

std::uint32_t Bgra(const Bitmap& b, int x, int y) {
    // The row holds bytes in the order B, G, R, A; they are assembled here into a 0xAARRGGBB
    // value.
    const std::uint8_t* p = b.row(y) + std::size_t(x) * 4;
    return std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
}

// The depth a decoded picture keeps, as the imaging library of the design reports it:
// indexed 1 and 4 bits stay indexed, other indexed and grey pictures come as 8-bit
// indexed and are widened to 32 bits, 64-bit pictures are not supported (0).
int DepthOf(const Bitmap& b, bool& widen) {
    const int bits = b.source_bits_per_pixel;
    const bool palette = !b.source_palette.empty();
    widen = false;
    // Palette pictures of 1 or 4 bits stay indexed, and ToBitmapData maps each pixel back to its
    // palette index.
    if (palette && (bits == 1 || bits == 4)) return bits;
    // Every other depth up to 8 bits (8-bit indexed, grey, 2-bit) is widened to 32-bit BGRA.
    if (bits <= 8) {
        widen = true;
        return 32;
    }
    if (bits == 16) return 16;
    if (bits == 24) return b.source_has_alpha ? 32 : 24;
    if (bits == 32) return 32;
    // A 48-bit picture with alpha carries 64 bits of data, which has no layout here, so it gives
    // 0.
    if (bits == 48) return b.source_has_alpha ? 0 : 48;
    return 0;
}

THtBitmapData ToBitmapData(const Bitmap& b, int depth) {
    // The decoded BGRA pixels are copied into a new engine buffer of the given depth, row by row
    // at the buffer's own stride.
    THtBitmapData out = THtBitmapData::Create(b.width, b.height, depth);
    std::unordered_map<std::uint32_t, std::uint8_t> index;
    // The palette is walked backwards so that, when a colour appears twice, the lowest index wins.
    if (depth <= 4)
        for (std::size_t i = b.source_palette.size(); i-- > 0;)
            index[b.source_palette[i]] = std::uint8_t(i);
    for (int y = 0; y < b.height; ++y) {
        std::uint8_t* row = out.Pixels.data() + std::size_t(y) * out.Stride;
        const std::uint8_t* src = b.row(y);
        for (int x = 0; x < b.width; ++x) {
            const std::uint8_t* p = src + std::size_t(x) * 4;
            switch (depth) {
                case 1:
                case 4: {
                    auto it = index.find(Bgra(b, x, y));
                    // A colour that is missing from the palette falls back to index 0.
                    const unsigned i = it == index.end() ? 0 : it->second;
                    // 1-bit packs eight pixels per byte with the first pixel in the high bit;
                    // 4-bit packs two per byte with the first in the high nibble. For example, x=3
                    // at 4 bits lands in the low nibble of byte 1.
                    if (depth == 1)
                        row[x / 8] |= std::uint8_t((i & 1) << (7 - x % 8));
                    else
                        row[x / 2] |= std::uint8_t((i & 15) << (x % 2 ? 0 : 4));
                    break;
                }
                case 16: {
                    // RGB 555 keeps the top 5 bits of each channel, with red in bits 10-14. Pure
                    // red (255,0,0) gives 31<<10 = 0x7C00, which is stored low byte first.
                    const unsigned v =
                        unsigned(p[2] >> 3) << 10 | unsigned(p[1] >> 3) << 5 | p[0] >> 3;
                    row[x * 2] = std::uint8_t(v);
                    row[x * 2 + 1] = std::uint8_t(v >> 8);
                    break;
                }
                case 24:
                    // Depths 24 and 32 copy the B, G, R (and A) bytes unchanged, so alpha survives
                    // only at 32 bits.
                    std::memcpy(row + x * 3, p, 3);
                    break;
                case 32:
                    std::memcpy(row + x * 4, p, 4);
                    break;
                case 48:
                    for (int c = 0; c < 3; ++c) {
                        // Each 8-bit channel is widened by multiplying by 257: 255 becomes 65535
                        // and 128 becomes 32896. The three values are written little-endian in B,
                        // G, R order.
                        const unsigned v = p[c] * 257u;
                        row[x * 6 + c * 2] = std::uint8_t(v);
                        row[x * 6 + c * 2 + 1] = std::uint8_t(v >> 8);
                    }
                    break;
            }
        }
    }
    return out;
}

bool Decode(const THtBytes& bytes, THtBitmapData& out) {
    // The output is cleared first, so a failed or unsupported decode leaves an empty buffer. The
    // result is false only when the codec rejects the bytes.
    out.Clear();
    Bitmap b;
    try {
        b = DecodeImage(bytes);
    } catch (const EImageError&) {
        return false;
    }
    bool widen = false;
    const int depth = DepthOf(b, widen);
    if (depth == 0) return true;  // a layout the engine does not take: no bitmap
    out = ToBitmapData(b, depth);
    return true;
}

// These are the depths FromBitmapData can read; any other depth is refused before a Bitmap is
// built.
bool EncodableDepth(int bits) {
    return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32 ||
           bits == 48;
}

// Builds count opaque greys of level i*step. GreyPalette(16, 17) gives 0, 17, ..., 255, and
// GreyPalette(256, 1) gives every level.
std::vector<std::uint32_t> GreyPalette(int count, int step) {
    std::vector<std::uint32_t> p;
    for (int i = 0; i < count; ++i) {
        const std::uint32_t v = std::uint32_t(i * step);
        p.push_back(0xFF000000u | v << 16 | v << 8 | v);
    }
    return p;
}

// The 16 colours a 4-bit picture gets when nobody sets its palette.
const std::vector<std::uint32_t>& DefaultPalette16() {
    static const std::vector<std::uint32_t> p = {0xFF000000, 0xFF800000, 0xFF008000, 0xFF808000,
                                                 0xFF000080, 0xFF800080, 0xFF008080, 0xFF808080,
                                                 0xFFC0C0C0, 0xFFFF0000, 0xFF00FF00, 0xFFFFFF00,
                                                 0xFF0000FF, 0xFFFF00FF, 0xFF00FFFF, 0xFFFFFFFF};
    return p;
}

// The buffer's pixels as a picture, copied as one block into rows of the aligned
// stride (a shorter buffer leaves the rest black).
Bitmap FromBitmapData(const THtBitmapData& d, const std::vector<std::uint32_t>& palette) {
    Bitmap b = Bitmap::Create(d.Width, d.Height, 0xFF000000);
    // Rows are read at the stride StrideFor gives for this width and depth, not at d.Stride.
    const int stride = THtBitmapData::StrideFor(d.Width, d.BitsPerPixel);
    std::vector<std::uint8_t> block(std::size_t(stride) * std::size_t(d.Height), 0);
    // Copying into a zeroed block of the full size means a short pixel buffer is never read past
    // its end.
    std::memcpy(block.data(), d.Pixels.data(), std::min(block.size(), d.Pixels.size()));
    for (int y = 0; y < d.Height; ++y) {
        const std::uint8_t* row = block.data() + std::size_t(y) * stride;
        for (int x = 0; x < d.Width; ++x) {
            std::uint32_t argb = 0xFF000000;
            switch (d.BitsPerPixel) {
                case 1:
                    // The palette must have an entry for every index this depth can hold; Encode
                    // supplies 2, 16 or 256 entries. The bit packing matches ToBitmapData: high
                    // bit or high nibble first.
                    argb = palette[(row[x / 8] >> (7 - x % 8)) & 1];
                    break;
                case 4:
                    argb = palette[(row[x / 2] >> (x % 2 ? 0 : 4)) & 15];
                    break;
                case 8:
                    argb = palette[row[x]];
                    break;
                case 16: {
                    const unsigned v = row[x * 2] | unsigned(row[x * 2 + 1]) << 8;
                    // Widens 5 bits to 8 by repeating the top bits: 31 gives 255 and 16 gives 132.
                    auto c = [](unsigned five) { return (five << 3) | (five >> 2); };
                    argb |= c((v >> 10) & 31) << 16 | c((v >> 5) & 31) << 8 | c(v & 31);
                    break;
                }
                case 24:
                    argb |= std::uint32_t(row[x * 3 + 2]) << 16 |
                            std::uint32_t(row[x * 3 + 1]) << 8 | row[x * 3];
                    break;
                case 32:
                    // Only 32 bits keep the buffer's own alpha; every other depth stays opaque
                    // from the black fill.
                    argb = std::uint32_t(row[x * 4 + 3]) << 24 |
                           std::uint32_t(row[x * 4 + 2]) << 16 |
                           std::uint32_t(row[x * 4 + 1]) << 8 | row[x * 4];
                    break;
                case 48:
                    // 48 bits keep only the high byte of each 16-bit channel.
                    argb |= std::uint32_t(row[x * 6 + 5]) << 16 |
                            std::uint32_t(row[x * 6 + 3]) << 8 | row[x * 6 + 1];
                    break;
            }
            b.SetPixel(x, y, argb);
        }
    }
    return b;
}

bool Encode(const THtBitmapData& d, ImageFileFormat format, THtBytes& out) {
    out.clear();
    // An empty size or an unreadable depth gives false with out left empty.
    if (!EncodableDepth(d.BitsPerPixel) || d.Width <= 0 || d.Height <= 0) return false;
    ImageWriteOptions o;
    std::vector<std::uint32_t> palette;
    switch (d.BitsPerPixel) {
        case 1:
            palette = {0xFF000000, 0xFFFFFFFF};
            break;
        case 4:
            // A 4-bit picture sent to JPEG is read through 16 greys instead of the colour table.
            palette = format == ImageFileFormat::Jpeg ? GreyPalette(16, 17) : DefaultPalette16();
            break;
        case 8:
            palette = GreyPalette(256, 1);
            break;
        default:
            break;
    }
    Bitmap b;
    try {
        b = FromBitmapData(d, palette);
    } catch (const EImageError&) {
        return false;  // a size no picture can have
    }
    // Only PNG gets options; JPEG is written with default options.
    if (format == ImageFileFormat::Png) {
        // PNG keeps the layout; 16-bit RGB 555 has no PNG form and is written as 24 bits.
        o.bits_per_pixel = d.BitsPerPixel == 16 ? 24 : d.BitsPerPixel;
        o.palette = palette;
        o.png_compression_level = 6;
        o.png_fast_filter = false;
    }
    // Codec errors from EncodeImage are not caught here and pass to the caller.
    out = EncodeImage(b, format, o);
    return true;
}

bool StartsWith(const THtBytes& b, std::initializer_list<std::uint8_t> head) {
    // More than 5 bytes are needed whatever the length of head, so a shorter file never matches.
    return b.size() > 5 && std::equal(head.begin(), head.end(), b.begin());
}

// Paints the page at the scale onto a white picture of exactly width x height.
Bitmap PaintPage(THtPage page, double scale, int width, int height) {
    // Sizes the page in layout units so that, at this scale, it covers the picture. For example,
    // 800 pixels at scale 0.5 need a page 1600 wide.
    page.Width = int(std::ceil(width / scale));
    page.Height = int(std::ceil(height / scale));
    THtRaster r = RasterizePage(page, scale);
    Bitmap b = Bitmap::Create(width, height);
    // Only the overlap of raster and picture is copied, and every copied pixel is forced opaque.
    for (int y = 0; y < std::min(height, r.Height); ++y)
        for (int x = 0; x < std::min(width, r.Width); ++x)
            b.SetPixel(x, y, r.Pixels[std::size_t(y) * r.Width + x] | 0xFF000000u);
    return b;
}

THtCanvasKind RecordingKind(THtCanvasClass c) {
    // The DirectWrite canvas records DirectWrite metafiles; every other canvas class records GDI
    // ones.
    return c == THtCanvasClass::THtCanvasDX ? THtCanvasKind::DirectWriteMeta
                                            : THtCanvasKind::GdiMeta;
}

// ---------------------------------------------------------------------------------------
// File icons: shared-mime-info names the type of an extension and its icon, the icon
// theme holds the pictures.

std::vector<std::string> DataDirs() {
    // Lists the XDG data directories in lookup order. The user's directory comes first
    // (XDG_DATA_HOME, else ~/.local/share), then XDG_DATA_DIRS or its standard default; empty
    // entries are skipped.
    std::vector<std::string> dirs;
    const char* home = std::getenv("XDG_DATA_HOME");
    if (home && *home) {
        dirs.push_back(home);
    } else if (const char* h = std::getenv("HOME"); h && *h) {
        dirs.push_back(std::string(h) + "/.local/share");
    }
    const char* sys = std::getenv("XDG_DATA_DIRS");
    std::string list = sys && *sys ? sys : "/usr/local/share:/usr/share";
    std::stringstream ss(list);
    for (std::string d; std::getline(ss, d, ':');)
        if (!d.empty()) dirs.push_back(d);
    return dirs;
}

// "type:value" lines of a shared-mime-info table, for one type.
std::string LookUpTypeTable(const std::vector<std::string>& dirs, const char* file,
                            const std::string& type) {
    // The first directory with a matching line wins, and a missing file just yields no lines. The
    // type must be followed by ':', so "text/plain" never matches a line for "text/plainx".
    for (const auto& d : dirs) {
        std::ifstream in(d + "/mime/" + file);
        for (std::string line; std::getline(in, line);) {
            if (line.size() > type.size() && line.compare(0, type.size(), type) == 0 &&
                line[type.size()] == ':')
                return line.substr(type.size() + 1);
        }
    }
    return {};
}

// The MIME type of "*.<ext>" by the heaviest matching glob.
std::string MimeTypeOf(const std::vector<std::string>& dirs, const std::string& ext) {
    // The extension is lower-cased once for the case-insensitive globs; a glob flagged "cs" is
    // compared against the extension as given.
    const std::string lower = [&] {
        std::string s = ext;
        for (char& c : s)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        return s;
    }();
    std::string best;
    int best_weight = -1;
    for (const auto& d : dirs) {
        std::ifstream in(d + "/mime/globs2");
        for (std::string line; std::getline(in, line);) {
            if (line.empty() || line[0] == '#') continue;
            // Lines of globs2 read weight:type:glob, with optional flags after a third colon; a
            // line without two colons is skipped.
            std::size_t a = line.find(':'), b = a == std::string::npos ? a : line.find(':', a + 1);
            if (b == std::string::npos) continue;
            std::size_t c = line.find(':', b + 1);
            const std::string glob = line.substr(b + 1, c == std::string::npos ? c : c - b - 1);
            const bool case_sensitive =
                c != std::string::npos && line.find("cs", c + 1) != std::string::npos;
            // Only simple "*.ext" globs of exactly this extension count, so "*.tar.gz" never
            // matches the extension "gz".
            if (glob.size() != ext.size() + 2 || glob.compare(0, 2, "*.") != 0) continue;
            if (glob.compare(2, std::string::npos, case_sensitive ? ext : lower) != 0) continue;
            // atoi reads the leading weight. On equal weights the first match found is kept.
            const int weight = std::atoi(line.c_str());
            if (weight > best_weight) {
                best_weight = weight;
                best = line.substr(a + 1, b - a - 1);
            }
        }
        if (best_weight >= 0) break;  // the first folder that knows it wins
    }
    return best;
}

// One icon file and the nominal size taken from its NxN folder name.
struct IconFile {
    std::string path;
    int size = 0;
};

// Every size of a named icon in a theme and the themes it inherits.
std::vector<IconFile> IconFiles(const std::vector<std::string>& dirs, const std::string& name) {
    namespace fs = std::filesystem;
    std::vector<IconFile> found;
    // Adwaita is searched across every data directory first; hicolor is searched only when Adwaita
    // has no file of this name.
    for (const char* theme : {"Adwaita", "hicolor"}) {
        for (const auto& d : dirs) {
            std::error_code ec;
            const fs::path root = fs::path(d) / "icons" / theme;
            for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
                const std::string dir = it->path().filename().string();
                std::size_t x = dir.find('x');
                // Only square size folders such as "48x48" count; "48x32" or "scalable" are
                // skipped.
                if (x == std::string::npos || x == 0) continue;
                const int size = std::atoi(dir.c_str());
                if (size <= 0 || dir.substr(x + 1) != dir.substr(0, x)) continue;
                for (fs::directory_iterator sub(it->path(), ec), e2; !ec && sub != e2;
                     sub.increment(ec)) {
                    // Each category subfolder is checked for name.png, so only PNG icons are
                    // found.
                    fs::path p = sub->path() / (name + ".png");
                    if (fs::is_regular_file(p, ec)) found.push_back({p.string(), size});
                }
                // An error from a subfolder is cleared so that the outer iteration carries on.
                ec.clear();
            }
        }
        if (!found.empty()) break;
    }
    return found;
}

// The picture of the icon of a file type: small (at most 32 pixels) or large.
std::optional<Bitmap> TypeIcon(const std::string& ext, int height) {
    const auto dirs = DataDirs();
    // Candidate names are collected in priority order: the type's own icon, the dashed type
    // ("text/plain" becomes "text-plain"), its generic icon, then the media-level generic name
    // such as "text-x-generic".
    std::vector<std::string> names;
    if (!ext.empty()) {
        const std::string type = MimeTypeOf(dirs, ext);
        if (!type.empty()) {
            if (std::string own = LookUpTypeTable(dirs, "icons", type); !own.empty())
                names.push_back(own);
            std::string dashed = type;
            std::replace(dashed.begin(), dashed.end(), '/', '-');
            names.push_back(dashed);
            if (std::string g = LookUpTypeTable(dirs, "generic-icons", type); !g.empty())
                names.push_back(g);
            names.push_back(type.substr(0, type.find('/')) + "-x-generic");
        }
    }
    // A type nobody knows still gets the plain document icon, as a file manager shows.
    names.push_back("application-x-generic");
    const bool small = height <= 32;
    // A height below 1 counts as small and asks for 16 pixels.
    const int want = height < 1 ? (small ? 16 : 32) : height;
    for (const auto& name : names) {
        auto files = IconFiles(dirs, name);
        std::vector<IconFile> group;
        for (const auto& f : files)
            if ((f.size <= 32) == small) group.push_back(f);
        if (group.empty()) group = files;
        if (group.empty()) continue;
        std::sort(group.begin(), group.end(),
                  [](const IconFile& a, const IconFile& b) { return a.size < b.size; });
        // Picks the smallest icon at least as big as wanted, else the biggest. With small sizes
        // 16, 22, 24 and 32, a want of 20 picks 22; with only 16 and 24, a want of 30 picks 24.
        const IconFile* pick = &group.back();
        for (const auto& f : group)
            if (f.size >= want) {
                pick = &f;
                break;
            }
        // An unreadable icon file moves on to the next candidate name instead of failing.
        try {
            return LoadImageFile(FromOsPath(pick->path));
        } catch (const EImageError&) {
        }
    }
    return std::nullopt;
}

// These deleters release cairo objects on every path, including exceptions.
struct SurfaceCloser {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct CairoCloser {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceCloser>;
using Cairo = std::unique_ptr<cairo_t, CairoCloser>;

Surface SurfaceOf(const Bitmap& b) {
    // cairo's ARGB32 format stores premultiplied alpha. A pixel with alpha 128 and red 255 is
    // stored with red (255*128+127)/255 = 128.
    Surface s(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, b.width, b.height));
    // Flush before writing the data directly and mark it dirty afterwards, as cairo requires for
    // direct access.
    cairo_surface_flush(s.get());
    unsigned char* data = cairo_image_surface_get_data(s.get());
    const int stride = cairo_image_surface_get_stride(s.get());
    for (int y = 0; y < b.height; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(data + std::size_t(y) * stride);
        for (int x = 0; x < b.width; ++x) {
            const std::uint32_t p = b.Pixel(x, y);
            const unsigned a = p >> 24;
            auto pre = [a](unsigned c) { return (c * a + 127) / 255; };
            row[x] = a << 24 | pre((p >> 16) & 255) << 16 | pre((p >> 8) & 255) << 8 | pre(p & 255);
        }
    }
    cairo_surface_mark_dirty(s.get());
    return s;
}

// An opaque RGB24 surface as a 24-bit buffer.
THtBitmapData Rgb24Of(cairo_surface_t* s) {
    // Each RGB24 pixel is a native 32-bit word with blue in the low byte; its top byte is ignored.
    cairo_surface_flush(s);
    const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    THtBitmapData out = THtBitmapData::Create(w, h, 24);
    for (int y = 0; y < h; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + std::size_t(y) * stride);
        std::uint8_t* o = out.Pixels.data() + std::size_t(y) * out.Stride;
        for (int x = 0; x < w; ++x) {
            o[x * 3] = std::uint8_t(row[x]);
            o[x * 3 + 1] = std::uint8_t(row[x] >> 8);
            o[x * 3 + 2] = std::uint8_t(row[x] >> 16);
        }
    }
    return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------

void FitHtImageSize(int& width, int& height, int max_width, int max_height) {
    // Scales down to fit each positive limit in turn, keeping the aspect ratio; a limit of 0, or
    // one not below the size, does nothing. For example, 1000x500 with a maximum width of 400
    // becomes 400x200, and then a maximum height of 100 makes it 200x100.
    if (max_width > 0 && max_width < width) {
        height = int(std::nearbyint(double(max_width) * height / width));
        width = max_width;
    }
    if (max_height > 0 && max_height < height) {
        width = int(std::nearbyint(double(max_height) * width / height));
        height = max_height;
    }
}

// No metafile-to-SVG conversion is done here: any input gives an empty string, and WMZtoSVG does
// the same.
String THtImageConverter::EMFtoSVG(void*, THtBytes&, int, int, const String&, bool) {
    return {};
}

String THtImageConverter::WMZtoSVG(void*, THtBytes&, int, int, const String&) {
    return {};
}

bool THtImageConverter::DecodeJPEG(const THtBytes& bytes, THtBitmapData& out) {
    return Decode(bytes, out);
}

bool THtImageConverter::DecodePNG(const THtBytes& bytes, THtBitmapData& out) {
    return Decode(bytes, out);
}

// GIF goes through the same codec path as JPEG and PNG.
bool THtImageConverter::DecodeGIF(const THtBytes& bytes, THtBitmapData& out) {
    return DecodePNG(bytes, out);
}

bool THtImageConverter::DecodeJPEG2000(THtBytes& bytes) {
    // Uses whatever decoder is registered under "JPX" (StartHtImage registers DecodeJpxToPng). The
    // result is false when none is registered, otherwise the decoder's own result, and the decoder
    // gets the bytes by reference.
    THtBytesDecoder jpx = HtDocumentConverter().Decoder("JPX");
    if (!jpx) return false;
    return jpx(bytes);
}

bool THtImageConverter::EncodePNG(const THtBitmapData& bitmap, THtBytes& out) {
    return Encode(bitmap, ImageFileFormat::Png, out);
}

bool THtImageConverter::EncodeJPEG(const THtBitmapData& bitmap, THtBytes& out) {
    return Encode(bitmap, ImageFileFormat::Jpeg, out);
}

bool THtImageConverter::DecodeTiff(std::span<const std::uint8_t> stream, TBytesArray& out) {
    int pages = 0;
    try {
        // Any multi-frame format the codec detects is accepted. Each frame becomes one PNG, and
        // 1-bit frames stay 1-bit.
        if (!DetectImageFormat(stream)) return false;
        pages = ImageFrameCount(stream);
    } catch (const EImageError&) {
        return false;
    }
    if (pages < 1) return false;
    // All pages or none: a damaged page leaves the caller's array as it was.
    TBytesArray result(static_cast<std::size_t>(pages));
    try {
        for (int i = 0; i < pages; ++i) {
            Bitmap page = DecodeImage(stream, i);
            ImageWriteOptions o;
            if (page.source_bits_per_pixel == 1) o.bits_per_pixel = 1;
            result[std::size_t(i)] = EncodeImage(page, ImageFileFormat::Png, o);
        }
    } catch (const EImageError&) {
        return false;
    }
    out = std::move(result);
    return true;
}

void THtImageConverter::MakeTransparent(void*, THtBytes& image, String& extension,
                                        std::uint32_t colour) {
    // A colour of 0, which is black, is taken as no colour at all, so nothing changes.
    if (colour == 0) return;
    // Callers pass a Windows colour, 0x00BBGGRR; pixels here are 0xAARRGGBB.
    const std::uint32_t rgb =
        (colour & 0xFF) << 16 | (colour & 0xFF00) | (colour >> 16 & 0xFF);
    // Writing the bare RGB value sets alpha to 0 while keeping the colour.
    auto clear_colour = [rgb](Bitmap& b) {
        for (int y = 0; y < b.height; ++y)
            for (int x = 0; x < b.width; ++x)
                if ((b.Pixel(x, y) & 0xFFFFFF) == rgb) b.SetPixel(x, y, rgb);  // alpha 0
    };
    // JPEG data starts with FF D8. It is re-encoded as 32-bit PNG, and decode or encode errors
    // pass to the caller. Formats other than JPEG and PNG are left untouched.
    if (StartsWith(image, {255, 216})) {
        Bitmap b = DecodeImage(image);
        clear_colour(b);
        ImageWriteOptions o;
        o.bits_per_pixel = 32;
        image = EncodeImage(b, ImageFileFormat::Png, o);
        extension = u"PNG";
    } else if (StartsWith(image, {137, 'P', 'N', 'G', 13})) {
        // The colour type sits in the header chunk, which every PNG has first.
        const int colour_type = image.size() > 25 ? image[25] : -1;
        Bitmap b = DecodeImage(image);
        ImageWriteOptions o;
        if (colour_type != 4 && colour_type != 6) {
            if (!b.source_palette.empty() && b.source_bits_per_pixel <= 8) {
                // An indexed picture keeps its palette; the colour's entries turn clear
                // (as cleared pixels are written: transparent black).
                o.bits_per_pixel = b.source_bits_per_pixel;
                o.palette = b.source_palette;
                for (auto& entry : o.palette)
                    if ((entry & 0xFFFFFF) == rgb) entry = 0;
            }
            clear_colour(b);
        }
        // Anything not kept indexed goes out as 32 bits, so the cleared alpha survives.
        if (o.bits_per_pixel == 0) o.bits_per_pixel = 32;
        image = EncodeImage(b, ImageFileFormat::Png, o);
    }
}

bool THtImageConverter::HTMLtoPNG(void*, const String& html, int max_width, int max_height,
                                  int page_width, int page_height, const THtGetImageData& images,
                                  THtBytes& out, bool paged_media) {
    out.clear();
    // A page size of 0 falls back to 794 by 1119.
    if (page_width == 0) page_width = 794;
    if (page_height == 0) page_height = 1119;
    // FSection serializes conversions on this converter. The lock is held to the end, through the
    // encoding.
    std::lock_guard lock(FSection);

    THtDocument doc(RecordingKind(CanvasClass));
    doc.PageSettings.Width = page_width;
    doc.PageSettings.Height = page_height;
    // Image requests go to the caller's callback with the address as UTF-16; without a callback
    // every image is empty.
    doc.OnImageRequest = [&images](const std::string& address) {
        return images ? images(Utf8ToUtf16(address)) : THtBytes();
    };
    // The callback answers true only for page 0; only the first page is painted below in any case.
    doc.OnNewPage = [](THtDocument&, int page) { return page < 1; };
    doc.LoadFromString(Utf16ToUtf8(html), u"");
    // A picture of one page as large as the content is not shrunk.
    doc.ShrinkToFit = !paged_media;
    doc.Layout(page_width);

    int width = 0, height = 0;
    double scale = 1;
    const THtPage* page = nullptr;
    // Paged media paint at the page size. Otherwise the picture is the size of the first generated
    // page, and no pages at all gives false.
    if (paged_media) {
        doc.GeneratePrintPages(true);
        width = page_width;
        height = page_height;
    } else {
        doc.GeneratePrintPages(false);
        if (doc.Pages().empty()) return false;
        width = doc.Pages().front().Width;
        height = doc.Pages().front().Height;
    }
    const int base_width = width;
    FitHtImageSize(width, height, max_width, max_height);
    // The scale follows the width only; FitHtImageSize keeps the aspect ratio, so the height
    // scales the same up to rounding. For example, a page 1200 wide with a maximum width of 600
    // paints at 0.5.
    scale = double(width) / base_width;
    if (!doc.Pages().empty()) page = &doc.Pages().front();
    // Paged media with no pages still give a blank picture of the page size.
    Bitmap picture = page ? PaintPage(*page, scale, width, height) : Bitmap::Create(width, height);
    ImageWriteOptions o;
    // The picture is written as a 24-bit PNG, so it carries no transparency.
    o.bits_per_pixel = 24;
    out = EncodeImage(picture, ImageFileFormat::Png, o);
    return true;
}

String THtImageConverter::HTMLtoSVG(const String& html, const String& style, int width, int height,
                                    bool paged) {
    THtDocument doc(THtCanvasKind::DirectWriteMeta);
    THtSVGCanvas canvas;
    // The text comes from outside: only its data URLs become pictures, so no local
    // file ends up inside the SVG.
    doc.OnImageRequest = [](const std::string&) { return THtBytes(); };
    // Elements carrying these attributes report their name, value and box to the canvas, which
    // keeps them in Values.
    doc.HookedAttributes = {"_toc_id", "_search_id"};
    doc.OnElementAttribute = [&canvas](const std::string& name, const std::string& value,
                                       const THtRect& box) {
        canvas.Values.push_back({name, value, box});
    };
    doc.LoadFromString(Utf16ToUtf8(html), u"");
    const std::string style_utf8 = Utf16ToUtf8(style);
    // Paged output is an HTML fragment with one div per page. Each page is shifted up by its
    // document top, so it draws from its own top margin.
    if (paged) {
        doc.Layout();
        doc.GeneratePrintPages(false);
        std::string pages;
        for (const auto& page : doc.Pages()) {
            pages += "<div class=\"part\">";
            pages += canvas.Page(page, doc.PageSettings.MarginLeft,
                                 doc.PageSettings.MarginTop - page.DocTop);
            pages += "</div>";
        }
        std::string text;
        text.reserve(1048576);
        text += "<style>" + style_utf8 + " text {white-space:pre}\r\n" + canvas.StyleText() +
                "</style><body>" + pages + "</body>";
        return Utf8ToUtf16(text);
    }
    // Single-picture output is one page of width x height (at least 1 each) without shrinking. Its
    // records are clipped to the given size between a save record and a restore record.
    doc.PageSettings.Width = std::max(1, width);
    doc.PageSettings.Height = std::max(1, height);
    doc.ShrinkToFit = false;
    doc.Layout(std::max(1, width));
    doc.GeneratePrintPages(true);
    std::vector<THtRecord> records;
    records.push_back(THtSaveRec{});
    records.push_back(THtClipRec{THtRect{0, 0, double(width), double(height)}});
    if (!doc.Pages().empty())
        for (auto& r : doc.Pages().front().Records)
            records.push_back(std::move(r));
    records.push_back(THtRestoreRec{});
    const std::string body = canvas.Body(records);
    const std::string text =
        "<svg version=\"1.0\" xmlns=\"http://www.w3.org/2000/svg\" "
        "xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"" +
        std::to_string(width) + "\" height=\"" + std::to_string(height) + "\">'<style>" +
        style_utf8 + " text {white-space:pre}" + canvas.StyleText() + "</style>" + body + "</svg>";
    return Utf8ToUtf16(text);
}

THtBytes THtImageConverter::SVGtoEMF(void*, const String& svg, int& width, int& height) {
    // When librsvg could not be opened, the call fails with the loader's message.
    if (!Rsvg().loaded)
        throw EImageError(Utf8ToUtf16("SVG pictures cannot be drawn: " + Rsvg().error));
    const std::string text = Utf16ToUtf8(svg);
    // The HTML engine neither lays out nor draws SVG (an SVG document reads to it as
    // an empty inline box one line high), so librsvg does both: the content height is
    // the picture's own proportions at the given width.
    GError* error = nullptr;
    // The handle is released with g_object_unref on every path.
    std::unique_ptr<RsvgHandle, void (*)(gpointer)> handle(
        rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(text.data()), text.size(),
                                  &error),
        g_object_unref);
    // A parse failure frees the GError and raises an error carrying its message.
    if (!handle) {
        std::string message = error ? error->message : "unknown error";
        if (error) g_error_free(error);
        throw EImageError(Utf8ToUtf16("SVG image is damaged: " + message));
    }
    // Sets 96 dots per inch, the resolution the pixel sizes below and the 0.75 point factor
    // assume.
    rsvg_handle_set_dpi(handle.get(), 96);
    double iw = 0, ih = 0;
    // Without a usable intrinsic size, the whole document's logical extent is used instead.
    if (!rsvg_handle_get_intrinsic_size_in_pixels(handle.get(), &iw, &ih) || iw <= 0 || ih <= 0) {
        RsvgRectangle ink{}, logical{};
        if (rsvg_handle_get_geometry_for_element(handle.get(), nullptr, &ink, &logical, nullptr)) {
            iw = logical.width;
            ih = logical.height;
        }
    }
    // The width is the caller's; only a drawing width is needed when it gives none.
    const int draw_width = width >= 1 ? width : (iw > 0 ? int(std::nearbyint(iw)) : 1);
    // A missing height keeps the picture's aspect ratio: an intrinsic 200x100 drawn at width 500
    // gives height 250. The height is written back to the caller; the width is not.
    if (height < 1)
        height = iw > 0 && ih > 0 ? std::max(1, int(std::nearbyint(ih * draw_width / iw))) : 1;
    Bitmap page = Bitmap::Create(draw_width, height);
    Surface s(cairo_image_surface_create(CAIRO_FORMAT_RGB24, draw_width, height));
    {
        Cairo cr(cairo_create(s.get()));
        // The surface is painted white first, because RGB24 has no alpha.
        cairo_set_source_rgb(cr.get(), 1, 1, 1);
        cairo_paint(cr.get());
        // The document is fitted into the whole viewport.
        RsvgRectangle viewport{0, 0, double(draw_width), double(height)};
        rsvg_handle_render_document(handle.get(), cr.get(), &viewport, nullptr);
    }
    const THtBitmapData rgb = Rgb24Of(s.get());
    page = FromBitmapData(rgb, {});
    // Pixels at 96 per inch, frame in points.
    return EncodeEmf(page, draw_width * 0.75, height * 0.75, false);
}

THtBytes THtImageConverter::FileIcon(const String& extension, int height) {
    std::string ext = Utf16ToUtf8(extension);
    // A leading dot is dropped, so ".pdf" and "pdf" look up the same icon.
    if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
    std::optional<Bitmap> icon = TypeIcon(ext, height);
    // When no icon is found, the result is empty bytes.
    if (!icon || icon->empty()) return {};
    int w = icon->width, h = icon->height;
    // A positive height fixes the height and scales the width, rounding to nearest. For example, a
    // 32x24 icon at height 16 gets width 21 (21.3 rounded).
    if (height >= 1) {
        w = std::max(1, int((std::int64_t(height) * icon->width * 2 + icon->height) /
                            (2 * std::int64_t(icon->height))));
        h = height;
    }
    Surface target(cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h));
    {
        Surface source = SurfaceOf(*icon);
        Cairo cr(cairo_create(target.get()));
        cairo_set_source_rgb(cr.get(), 1, 1, 1);
        cairo_paint(cr.get());
        // The icon is scaled only when its height changes. It is drawn over white with the GOOD
        // filter, so transparent parts become white.
        if (h != icon->height)
            cairo_scale(cr.get(), double(w) / icon->width, double(h) / icon->height);
        cairo_set_source_surface(cr.get(), source.get(), 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cr.get()), CAIRO_FILTER_GOOD);
        cairo_paint(cr.get());
    }
    THtBytes out;
    // EncodePNG's result is not checked; a failed encode leaves out empty.
    EncodePNG(Rgb24Of(target.get()), out);
    return out;
}

// ---------------------------------------------------------------------------------------

namespace {
std::shared_ptr<THtImageConverter>& Instance() {
    // One converter is kept here between start and stop, so that stop can unregister the same
    // object.
    static std::shared_ptr<THtImageConverter> instance;
    return instance;
}
}  // namespace

void StartHtImage() {
    // The converter is shared with the document converter; the static keeps this folder's own
    // reference for StopHtImage.
    auto converter = std::make_shared<THtImageConverter>();
    HtDocumentConverter().RegisterDecoder("JPX", DecodeJpxToPng);
    HtDocumentConverter().RegisterImageConverter(converter);
    Instance() = std::move(converter);
}

void StopHtImage() noexcept {
    try {
        // Unregistering happens only after a start, and the kept instance is reset even when
        // unregistering throws.
        if (Instance()) {
            HtDocumentConverter().UnregisterImageConverter(Instance().get());
            // Registering an empty decoder clears the "JPX" entry.
            HtDocumentConverter().RegisterDecoder("JPX", {});
        }
    } catch (...) {
        // A stop duty never raises; the engine may already be gone.
    }
    Instance().reset();
}

}  // namespace tolvrek
