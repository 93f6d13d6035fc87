/*
 * Builds a PDF with qpdf. TPdfDocument owns the pages, and each page's TPdfCanvas appends
 * content-stream operators as text. FontFor loads a face once per file, index and bold/italic, and
 * TextOut records on that Font each glyph's width and Unicode text. SaveToStream then runs
 * FinishFonts (subsets the used glyphs and builds Type0 fonts), FinishPages (resources, contents,
 * links, named destinations, catalog), CompressDeferredStreams (deflates every queued stream, in
 * parallel when large) and the writer. Streams from NewDeferredStream get their data only in that
 * compression step. Deflated subset programs are shared across documents by a process-wide cache.
 */
#include "engine/pdf_writer/pdf_writer.h"

#include <hb-ot.h>
#include <hb-subset.h>
#include <hb.h>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDFWriter.hh>

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <list>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "engine/pdf_writer/jpeg_info.h"
#include "platform/sys/errors.h"

namespace tolvrek {

// Trailing zeros are trimmed only when a dot is present, so a result with no decimals such as
// "100" is kept. Example: 1.25 with 4 decimals gives "1.2500" and then "1.25", and -0.0001 with 3
// gives "-0.000", "-0" and then "0".
std::string PdfNumber(double v, int decimals) {
    if (!std::isfinite(v)) v = 0;
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    std::string s(buf, res.ptr);
    if (s.find('.') != std::string::npos) {
        while (!s.empty() && s.back() == '0')
            s.pop_back();
        if (!s.empty() && s.back() == '.') s.pop_back();
    }
    if (s == "-0") s = "0";
    return s;
}

namespace {

// Subset font programs as saved (deflated), by font and glyph set. Documents made one
// after another in a process often subset a font to the very same glyphs: the page of
// an attached message and the message that shows it in place, the header labels of
// every message of a mailbox. Subsetting a large font (CJK ones take tens of
// milliseconds) and deflating the result is then done once. Past 16 MB of programs the
// least recently used ones are dropped.
class TFontProgramCache {
  public:
    struct Program {
        std::string Deflated;
        unsigned Length = 0;  // before deflating
    };

    // A hit is spliced to the front of the list. Splicing keeps every stored iterator valid, so
    // the index needs no update.
    std::shared_ptr<const Program> Find(const std::string& key) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = index_.find(key);
        if (it == index_.end()) return nullptr;
        order_.splice(order_.begin(), order_, it->second);
        return it->second->second;
    }

    // An entry costs its key plus its deflated bytes. One larger than a quarter of the budget (4
    // MB) is not kept, and a key already present keeps its first program.
    void Add(const std::string& key, std::shared_ptr<const Program> program) {
        const std::size_t size = key.size() + program->Deflated.size();
        if (size > kBytes / 4) return;
        std::lock_guard<std::mutex> lock(mutex_);
        if (index_.count(key)) return;
        order_.emplace_front(key, std::move(program));
        index_.emplace(key, order_.begin());
        bytes_ += size;
        // Least recently used entries are dropped from the back until the total fits in 16 MB
        // again; the newest entry is at the front and is removed last.
        while (bytes_ > kBytes && !order_.empty()) {
            auto& last = order_.back();
            bytes_ -= last.first.size() + last.second->Deflated.size();
            index_.erase(last.first);
            order_.pop_back();
        }
    }

  private:
    static constexpr std::size_t kBytes = 16u << 20;
    using Entry = std::pair<std::string, std::shared_ptr<const Program>>;
    std::mutex mutex_;
    std::list<Entry> order_;  // most recently used first
    std::unordered_map<std::string, std::list<Entry>::iterator> index_;
    std::size_t bytes_ = 0;
};

// The function-local static is created once in a thread-safe way, and the cache's mutex serialises
// documents saved on different threads.
TFontProgramCache& FontPrograms() {
    static TFontProgramCache cache;
    return cache;
}

// Writes the low 16 bits as four uppercase hex digits, for example 0x41 gives "0041".
std::string Hex4(std::uint32_t v) {
    static const char* d = "0123456789ABCDEF";
    std::string s(4, '0');
    for (int i = 3; i >= 0; --i, v >>= 4)
        s[i] = d[v & 15];
    return s;
}

// Writes each UTF-16 code unit as four hex digits, which is UTF-16BE in hex, so a surrogate pair
// comes out as two units.
std::string Utf16BeHex(StringView text) {
    std::string s;
    for (char16_t c : text)
        s += Hex4(c);
    return s;
}

// Compares case-insensitively, byte by byte in ASCII; strings of different lengths never match.
bool SameFamily(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Code points of UTF-16 text.
std::vector<char32_t> CodePoints(StringView text) {
    // A high surrogate followed by a low one becomes one code point, and an unpaired surrogate
    // passes through as itself. Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        out.push_back(c);
    }
    return out;
}

// The inverse of CodePoints. Example: 0x1F600 minus 0x10000 is 0xF600, which gives D800+0x3D =
// D83D and DC00+0x200 = DE00.
void AppendUtf16(String& s, char32_t c) {
    if (c >= 0x10000) {
        c -= 0x10000;
        s += char16_t(0xD800 + (c >> 10));
        s += char16_t(0xDC00 + (c & 0x3FF));
    } else {
        s += char16_t(c);
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Fonts: the face's glyph ids are used as CIDs (Identity-H); at save the face is cut
// down to the glyphs used with their ids kept, so no renumbering is needed.
struct TPdfDocument::Font {
    // Widths also serves as the set of glyphs used: SubsetFont keeps glyph 0 plus exactly its
    // keys, and /W lists them. A glyph is therefore embedded only if it has gone through Width().
    TPdfFontFace Face;
    std::uint32_t Style = 0;
    std::string Resource;  // "F0"
    bool Embedded = true;
    hb_blob_t* Blob = nullptr;
    hb_face_t* HbFace = nullptr;
    hb_font_t* HbFont = nullptr;
    unsigned Upem = 1000;
    std::map<std::uint32_t, String> ToUnicode;  // glyph -> text
    std::map<std::uint32_t, int> Widths;        // glyph -> width in 1/1000 em
    std::map<std::uint32_t, char32_t> Reverse;  // glyph -> first code point (lazy)
    bool ReverseBuilt = false;
    QPDFObjectHandle Object;  // the Type0 font, filled at save

    // Releases the three HarfBuzz objects in the reverse order of their creation.
    ~Font() {
        if (HbFont) hb_font_destroy(HbFont);
        if (HbFace) hb_face_destroy(HbFace);
        if (Blob) hb_blob_destroy(Blob);
    }

    // The font's scale equals upem, so the advance is in font units and is rescaled to 1/1000 em.
    // Example: upem 2048 and advance 1229 give 1229*1000/2048 = 600.1, stored as 600.
    int Width(std::uint32_t gid) {
        auto it = Widths.find(gid);
        if (it != Widths.end()) return it->second;
        int w = int(std::lround(hb_font_get_glyph_h_advance(HbFont, gid) * 1000.0 / Upem));
        Widths.emplace(gid, w);
        return w;
    }

    // Yields 0 (.notdef) when the face has no glyph for c.
    std::uint32_t Glyph(char32_t c) {
        hb_codepoint_t g = 0;
        hb_font_get_nominal_glyph(HbFont, c, &g);
        return g;
    }

    // Built at most once per font, and only when a run is not one to one. Code points come in
    // ascending order and emplace keeps the first one, so a glyph shared by several characters
    // maps to the lowest. Glyph 0 is left out.
    void BuildReverse() {
        if (ReverseBuilt) return;
        ReverseBuilt = true;
        hb_set_t* set = hb_set_create();
        hb_face_collect_unicodes(HbFace, set);
        hb_codepoint_t c = HB_SET_VALUE_INVALID;
        while (hb_set_next(set, &c)) {
            hb_codepoint_t g = 0;
            if (hb_font_get_nominal_glyph(HbFont, c, &g) && g) Reverse.emplace(g, c);
        }
        hb_set_destroy(set);
    }

    // The first text recorded for a glyph is kept, and later runs do not overwrite it.
    void NoteText(std::uint32_t gid, String text) {
        if (!ToUnicode.count(gid)) ToUnicode.emplace(gid, std::move(text));
    }
};

// Only bold and italic go into the key, so other style bits such as underline reuse one font.
// Resource names are F0, F1 and so on, in order of registration.
int TPdfDocument::FontFor(const TPdfFontFace& face, std::uint32_t style) {
    std::string key = face.File + '|' + std::to_string(face.Index) + '|' +
                      std::to_string(style & (pdfBold | pdfItalic));
    auto it = font_index_.find(key);
    if (it != font_index_.end()) return it->second;
    auto f = std::make_unique<Font>();
    f->Face = face;
    f->Style = style & (pdfBold | pdfItalic);
    f->Resource = "F" + std::to_string(fonts_.size());
    f->Blob = hb_blob_create_from_file_or_fail(face.File.c_str());
    // An unreadable file throws before anything is stored, so no half-built entry remains.
    if (!f->Blob) throw EInvalidOperation(u"Font file cannot be read: " + Utf8ToUtf16(face.File));
    f->HbFace = hb_face_create(f->Blob, unsigned(face.Index));
    f->Upem = std::max(1u, hb_face_get_upem(f->HbFace));
    f->HbFont = hb_font_create(f->HbFace);
    // Setting the scale to upem makes HarfBuzz report metrics in font units, as Width expects.
    hb_font_set_scale(f->HbFont, int(f->Upem), int(f->Upem));
    f->Embedded = true;
    // Embedding is off when it is disabled for the document or when the face's family is on the
    // ignore list, compared case-insensitively.
    if (!embed_) f->Embedded = false;
    for (const auto& name : ignore_list_)
        if (SameFamily(name, face.Family)) f->Embedded = false;
    int index = int(fonts_.size());
    fonts_.push_back(std::move(f));
    font_index_.emplace(key, index);
    return index;
}

// ---------------------------------------------------------------------------------------
void TPdfCanvas::Num(double v) {
    // Three decimals, followed by the space that separates operands.
    content_ += PdfNumber(v, 3);
    content_ += ' ';
}

void TPdfCanvas::Op(const char* op) {
    content_ += op;
    content_ += '\n';
}

void TPdfCanvas::GSave() {
    Op("q");
}
void TPdfCanvas::GRestore() {
    Op("Q");
    // The content's font selection is part of the restored state's text state in
    // viewers' eyes only within BT/ET; select again to be safe.
    font_ = -1;
}
// Five decimals for matrix entries, because scale factors need more precision than coordinates.
void TPdfCanvas::ConcatToCTM(double a, double b, double c, double d, double e, double f) {
    for (double v : {a, b, c, d, e, f})
        content_ += PdfNumber(v, 5) + ' ';
    Op("cm");
}
// PDF has no begin-path operator, since a path starts with its first m or re, so there is nothing
// to write.
void TPdfCanvas::NewPath() {}
void TPdfCanvas::MoveTo(double x, double y) {
    Num(x);
    Num(y);
    Op("m");
}
void TPdfCanvas::LineTo(double x, double y) {
    Num(x);
    Num(y);
    Op("l");
}
void TPdfCanvas::CurveToC(double x1, double y1, double x2, double y2, double x3, double y3) {
    for (double v : {x1, y1, x2, y2, x3, y3})
        Num(v);
    Op("c");
}
void TPdfCanvas::CurveToV(double x2, double y2, double x3, double y3) {
    for (double v : {x2, y2, x3, y3})
        Num(v);
    Op("v");
}
void TPdfCanvas::Rectangle(double x, double y, double w, double h) {
    for (double v : {x, y, w, h})
        Num(v);
    Op("re");
}

namespace {
// 4(√2−1)/3: the control-point distance, as a fraction of the radius, for a cubic curve that
// approximates a quarter ellipse.
constexpr double kKappa = 0.5522847498;
}

// Corners are put in order first, and radii are clamped to half of each side. A radius that is
// zero or less gives a plain rectangle. Example: 0,0 to 100,50 with w = h = 20 gives rx = ry = 10
// and control offsets of about 5.52.
void TPdfCanvas::RoundRect(double x1, double y1, double x2, double y2, double w, double h) {
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
    double rx = std::min(std::abs(w) / 2, (x2 - x1) / 2);
    double ry = std::min(std::abs(h) / 2, (y2 - y1) / 2);
    if (rx <= 0 || ry <= 0) {
        Rectangle(x1, y1, x2 - x1, y2 - y1);
        return;
    }
    double kx = rx * kKappa, ky = ry * kKappa;
    MoveTo(x1 + rx, y1);
    LineTo(x2 - rx, y1);
    CurveToC(x2 - rx + kx, y1, x2, y1 + ry - ky, x2, y1 + ry);
    LineTo(x2, y2 - ry);
    CurveToC(x2, y2 - ry + ky, x2 - rx + kx, y2, x2 - rx, y2);
    LineTo(x1 + rx, y2);
    CurveToC(x1 + rx - kx, y2, x1, y2 - ry + ky, x1, y2 - ry);
    LineTo(x1, y1 + ry);
    CurveToC(x1, y1 + ry - ky, x1 + rx - kx, y1, x1 + rx, y1);
}

// Four cubic quarters starting and ending at the rightmost point. No close operator is written
// here.
void TPdfCanvas::Ellipse(double x, double y, double w, double h) {
    double rx = w / 2, ry = h / 2, cx = x + rx, cy = y + ry;
    double kx = rx * kKappa, ky = ry * kKappa;
    MoveTo(cx + rx, cy);
    CurveToC(cx + rx, cy + ky, cx + kx, cy + ry, cx, cy + ry);
    CurveToC(cx - kx, cy + ry, cx - rx, cy + ky, cx - rx, cy);
    CurveToC(cx - rx, cy - ky, cx - kx, cy - ry, cx, cy - ry);
    CurveToC(cx + kx, cy - ry, cx + rx, cy - ky, cx + rx, cy);
}

void TPdfCanvas::ClosePath() {
    Op("h");
}

void TPdfCanvas::EndPaint(const char* op) {
    Op(op);
}
// With the fill set to none, "n" ends the path without painting it, so it does not carry over into
// the next path.
void TPdfCanvas::Fill() {
    EndPaint(fill_none_ ? "n" : "f");
}
void TPdfCanvas::EoFill() {
    EndPaint(fill_none_ ? "n" : "f*");
}
void TPdfCanvas::Stroke() {
    EndPaint(stroke_none_ ? "n" : "S");
}
void TPdfCanvas::Clip() {
    // As PDF requires, the clip takes effect only with the painting operator that follows it, such
    // as "n".
    Op("W");
}
void TPdfCanvas::EoClip() {
    Op("W*");
}

namespace {
// Each channel becomes a 0–1 value with three decimals. Example: 0x80 gives 0.502.
std::string Rgb(std::uint32_t rgb) {
    std::string s;
    for (int shift : {16, 8, 0}) {
        s += PdfNumber(((rgb >> shift) & 255) / 255.0, 3);
        s += ' ';
    }
    return s;
}
}  // namespace

void TPdfCanvas::SetFillColor(std::uint32_t rgb) {
    fill_none_ = false;
    content_ += Rgb(rgb);
    Op("rg");
}
void TPdfCanvas::SetFillNone() {
    fill_none_ = true;
}
void TPdfCanvas::SetStrokeColor(std::uint32_t rgb) {
    stroke_none_ = false;
    content_ += Rgb(rgb);
    Op("RG");
}
void TPdfCanvas::SetStrokeNone() {
    stroke_none_ = true;
}
void TPdfCanvas::SetLineWidth(double w) {
    Num(w);
    Op("w");
}
void TPdfCanvas::SetLineJoin(TPdfLineJoin join) {
    // The enum's integer value is written as the operand.
    content_ += std::to_string(int(join));
    Op(" j");
}
void TPdfCanvas::SetLineCap(TPdfLineCap cap) {
    content_ += std::to_string(int(cap));
    Op(" J");
}
// Writes the array form, for example {3, 2} with phase 0 gives "[3 2] 0 d".
void TPdfCanvas::SetDash(std::span<const double> dashes, double phase) {
    content_ += '[';
    for (std::size_t i = 0; i < dashes.size(); ++i) {
        if (i) content_ += ' ';
        content_ += PdfNumber(dashes[i]);
    }
    content_ += "] ";
    content_ += PdfNumber(phase);
    Op(" d");
}

// The face is loaded and registered now, but nothing goes into the content until TextOut writes
// Tf.
void TPdfCanvas::SetFont(const TPdfFontFace& face, std::uint32_t style, double size) {
    wanted_font_ = doc_->FontFor(face, style);
    wanted_size_ = size;
}

void TPdfCanvas::TextOut(double x, double y, StringView text, const TPdfGlyphRun* run) {
    if (wanted_font_ < 0) throw EInvalidOperation(u"No font selected");
    auto& font = *doc_->fonts_[wanted_font_];
    auto cps = CodePoints(text);
    std::vector<std::uint32_t> glyphs;
    std::vector<double> xs;
    double size = wanted_size_;
    // Shaped positions are used only when the run has as many x values as glyphs. Otherwise each
    // code point is mapped through the cmap and the pen advances by width × size / 1000. Example:
    // width 600 at size 12 advances 7.2.
    if (run && run->Glyphs.size() == run->X.size()) {
        glyphs.assign(run->Glyphs.begin(), run->Glyphs.end());
        xs.assign(run->X.begin(), run->X.end());
    } else {
        double pen = 0;
        for (char32_t c : cps) {
            std::uint32_t g = font.Glyph(c);
            glyphs.push_back(g);
            xs.push_back(pen);
            pen += font.Width(g) * size / 1000.0;
        }
    }
    if (glyphs.empty()) return;
    // Unicode for each glyph: one to one when the run maps so, else the font's own map;
    // runs that do not map one to one carry their text as ActualText.
    // Right-to-left glyphs come in visual order: the last character is the first
    // glyph. Text extractors put such runs back into logical order themselves.
    bool rtl = run && run->RightToLeft;
    // Glyphs and code points pair one to one only when the counts match. In a right-to-left run,
    // glyph i then takes code point n−1−i.
    bool one_to_one = glyphs.size() == cps.size();
    bool actual = !one_to_one;
    for (std::size_t i = 0; i < glyphs.size(); ++i) {
        // A glyph that already has text keeps it.
        if (font.ToUnicode.count(glyphs[i])) continue;
        String s;
        if (one_to_one) {
            AppendUtf16(s, rtl ? cps[cps.size() - 1 - i] : cps[i]);
        } else {
            font.BuildReverse();
            auto it = font.Reverse.find(glyphs[i]);
            // A glyph the cmap cannot reach gets no entry. The ActualText span still carries the
            // run's text.
            if (it == font.Reverse.end()) continue;
            AppendUtf16(s, it->second);
        }
        font.NoteText(glyphs[i], std::move(s));
    }
    if (actual) {
        // The run's original text, written as UTF-16BE hex after the FEFF byte-order mark,
        // replaces the glyphs' text for extraction.
        content_ += "/Span <</ActualText <FEFF";
        content_ += Utf16BeHex(text);
        content_ += ">>> BDC\n";
    }
    // Each run has its own BT/ET with its own Tf, so no text state carries over from one run to
    // the next.
    content_ += "BT\n/";
    content_ += font.Resource;
    content_ += ' ';
    Num(size);
    content_ += "Tf\n";
    font_ = wanted_font_;
    font_size_ = size;
    // Td moves to the first glyph, and the rest are placed by TJ adjustments relative to each
    // glyph's advance.
    Num(x + xs[0]);
    Num(y);
    content_ += "Td [<";
    for (std::size_t i = 0; i < glyphs.size(); ++i) {
        content_ += Hex4(glyphs[i]);
        if (i + 1 < glyphs.size()) {
            // The adjustment is in thousandths of an em, and a negative value moves the next glyph
            // right. Example: size 10, width 500, xs[i] 0 and xs[i+1] 5.2 give an expected 5 and
            // an adjustment of -20. Adjustments smaller than 0.5 are dropped.
            double expected = xs[i] + font.Width(glyphs[i]) * size / 1000.0;
            double adjust = -(xs[i + 1] - expected) * 1000.0 / size;
            if (std::abs(adjust) >= 0.5) {
                content_ += '>';
                content_ += PdfNumber(adjust, 1);
                content_ += '<';
            }
        } else {
            // Called for its side effect: it puts the last glyph into Widths, so the glyph is
            // subset and listed in /W.
            font.Width(glyphs[i]);
        }
    }
    content_ += ">] TJ\nET\n";
    if (actual) content_ += "EMC\n";
}

// The picture's unit square is mapped to w by h at x,y, inside q/Q so the matrix does not leak.
// Unknown names throw.
void TPdfCanvas::DrawXObject(double x, double y, double w, double h, const std::string& name) {
    doc_->RegisterXObjectOnPage(name);
    GSave();
    ConcatToCTM(w, 0, 0, h, x, y);
    content_ += '/';
    content_ += name;
    Op(" Do");
    GRestore();
}

// ---------------------------------------------------------------------------------------
TPdfDocument::TPdfDocument(const TPdfDocumentOptions& options) : options_(options) {
    // Starts with an empty document that pages are added to at save.
    pdf_.emptyPDF();
}

TPdfDocument::~TPdfDocument() = default;

void TPdfDocument::SetEmbeddedTrueTypeFonts(bool on, std::vector<std::string> ignore_list) {
    embed_ = on;
    ignore_list_ = std::move(ignore_list);
}

void TPdfDocument::SetDefaultPage(double width_pt, double height_pt, bool landscape) {
    // Swaps the sides so the orientation matches the flag. Example: 595×842 with landscape true
    // gives 842×595.
    if (landscape != (width_pt > height_pt)) std::swap(width_pt, height_pt);
    default_width_ = width_pt;
    default_height_ = height_pt;
}

// The page size is taken from the defaults at the time of adding. The page dictionary is made
// indirect only in FinishPages.
TPdfCanvas& TPdfDocument::AddPage() {
    Page page;
    page.Width = default_width_;
    page.Height = default_height_;
    page.Object = QPDFObjectHandle::newDictionary();
    page.Object.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
    page.Object.replaceKey("/MediaBox",
                           QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{
                               QPDFObjectHandle::newInteger(0), QPDFObjectHandle::newInteger(0),
                               QPDFObjectHandle::newReal(PdfNumber(page.Width, 2)),
                               QPDFObjectHandle::newReal(PdfNumber(page.Height, 2))}));
    page.Object.replaceKey("/Resources", QPDFObjectHandle::newDictionary());
    page.Canvas.reset(new TPdfCanvas(*this, pages_.size()));
    pages_.push_back(std::move(page));
    return *pages_.back().Canvas;
}

TPdfCanvas& TPdfDocument::Canvas() {
    // With no page yet this throws instead of returning a canvas.
    if (pages_.empty()) throw EInvalidOperation(u"GetPage");
    return *pages_.back().Canvas;
}

// With no page yet, the default height is returned.
double TPdfDocument::PageHeight() const {
    return pages_.empty() ? default_height_ : pages_.back().Height;
}

QPDFObjectHandle TPdfDocument::PageResources() {
    if (pages_.empty()) throw EInvalidOperation(u"GetPage");
    return pages_.back().Object.getKey("/Resources");
}

QPDFObjectHandle TPdfDocument::MakeIndirect(QPDFObjectHandle object) {
    return pdf_.makeIndirectObject(object);
}

// The /XObject dictionary is created on first use and always goes into the last page's resources.
void TPdfDocument::RegisterXObjectOnPage(const std::string& name) {
    auto it = images_.find(name);
    if (it == images_.end()) throw EInvalidOperation(u"Unknown picture " + Utf8ToUtf16(name));
    auto res = PageResources();
    if (!res.hasKey("/XObject")) res.replaceKey("/XObject", QPDFObjectHandle::newDictionary());
    res.getKey("/XObject").replaceKey("/" + name, it->second);
}

void TPdfDocument::CreateImageJpeg(const std::string& name, std::span<const std::uint8_t> jpeg) {
    int w = 0, h = 0, n = 0;
    // The bytes go in unchanged under DCTDecode, with size and colour space taken from the frame
    // header. A repeated name replaces the earlier picture.
    if (!PdfJpegInfo(jpeg, w, h, n)) throw EConvertError(u"Not a JPEG picture");
    auto dict = QPDFObjectHandle::newDictionary();
    dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
    dict.replaceKey("/Width", QPDFObjectHandle::newInteger(w));
    dict.replaceKey("/Height", QPDFObjectHandle::newInteger(h));
    dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
    dict.replaceKey("/ColorSpace", QPDFObjectHandle::newName(n == 1   ? "/DeviceGray"
                                                             : n == 3 ? "/DeviceRGB"
                                                                      : "/DeviceCMYK"));
    if (n == 4) {
        // Adobe writes CMYK JPEGs inverted.
        std::vector<QPDFObjectHandle> decode;
        // A [1 0] pair for each of the four channels reverses every CMYK component on decoding.
        for (int i = 0; i < 4; ++i) {
            decode.push_back(QPDFObjectHandle::newInteger(1));
            decode.push_back(QPDFObjectHandle::newInteger(0));
        }
        dict.replaceKey("/Decode", QPDFObjectHandle::newArray(decode));
    }
    auto stream = QPDFObjectHandle::newStream(
        &pdf_, std::string(reinterpret_cast<const char*>(jpeg.data()), jpeg.size()));
    stream.replaceDict(dict);
    stream.getDict().replaceKey("/Filter", QPDFObjectHandle::newName("/DCTDecode"));
    images_[name] = stream;
}

// Pixels are ARGB with alpha in the top byte, split into an RGB stream and a gray alpha stream.
// Example: 2×2 pixels give 12 RGB bytes and 4 alpha bytes.
void TPdfDocument::CreateImageBitmap(const std::string& name, const TPdfBitmap& bmp) {
    if (bmp.Width <= 0 || bmp.Height <= 0 ||
        bmp.Pixels.size() < std::size_t(bmp.Width) * std::size_t(bmp.Height))
        throw EConvertError(u"Empty picture");
    std::size_t count = std::size_t(bmp.Width) * bmp.Height;
    std::string rgb(count * 3, '\0'), alpha(count, '\0');
    bool translucent = false;
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t p = bmp.Pixels[i];
        rgb[3 * i] = char((p >> 16) & 255);
        rgb[3 * i + 1] = char((p >> 8) & 255);
        rgb[3 * i + 2] = char(p & 255);
        alpha[i] = char(p >> 24);
        if ((p >> 24) != 255) translucent = true;
    }
    auto make = [&](std::string data, const char* space) {
        auto s = NewDeferredStream(std::move(data));
        auto d = s.getDict();
        d.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
        d.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
        d.replaceKey("/Width", QPDFObjectHandle::newInteger(bmp.Width));
        d.replaceKey("/Height", QPDFObjectHandle::newInteger(bmp.Height));
        d.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
        d.replaceKey("/ColorSpace", QPDFObjectHandle::newName(space));
        return s;
    };
    auto image = make(std::move(rgb), "/DeviceRGB");
    // The soft mask is attached only when some pixel is not fully opaque.
    if (translucent) image.getDict().replaceKey("/SMask", make(std::move(alpha), "/DeviceGray"));
    images_[name] = image;
}

void TPdfDocument::CreateBookMark(double top, const std::string& name) {
    if (pages_.empty()) throw EInvalidOperation(u"GetPage");
    // The destination is on the last page at the given height. A repeated name replaces the
    // earlier destination.
    bookmarks_.insert_or_assign(name, Destination{pages_.size() - 1, top});
}

QPDFObjectHandle TPdfDocument::CreateLink(double left, double bottom, double right, double top,
                                          const std::string& bookmark) {
    if (pages_.empty()) throw EInvalidOperation(u"GetPage");
    auto annot = QPDFObjectHandle::newDictionary();
    annot.replaceKey("/Type", QPDFObjectHandle::newName("/Annot"));
    annot.replaceKey("/Subtype", QPDFObjectHandle::newName("/Link"));
    std::vector<QPDFObjectHandle> rect;
    // The corners are put in order whatever way they are given.
    for (double v : {std::min(left, right), std::min(bottom, top), std::max(left, right),
                     std::max(bottom, top)})
        rect.push_back(QPDFObjectHandle::newReal(PdfNumber(v, 2)));
    annot.replaceKey("/Rect", QPDFObjectHandle::newArray(rect));
    // A zero border width keeps the link area invisible.
    annot.replaceKey("/Border", QPDFObjectHandle::parse("[0 0 0]"));
    annot.replaceKey("/BS", QPDFObjectHandle::parse("<< /W 0 /S /S >>"));
    annot = pdf_.makeIndirectObject(annot);
    // The bookmark name is resolved in FinishPages, once every page exists. The annotation is
    // returned so the caller can attach an action.
    pages_.back().Links.push_back({annot, bookmark});
    return annot;
}

// The action is a direct dictionary that the caller attaches to a link.
QPDFObjectHandle TPdfDocument::CreateUriAction(const std::string& uri) {
    auto action = QPDFObjectHandle::newDictionary();
    action.replaceKey("/Type", QPDFObjectHandle::newName("/Action"));
    action.replaceKey("/S", QPDFObjectHandle::newName("/URI"));
    action.replaceKey("/URI", QPDFObjectHandle::newString(uri));
    return action;
}

// ---------------------------------------------------------------------------------------
namespace {

// Six letters in base 26 from the font's index, distinct within one document. Example: 0 gives
// "AAAAAA" and 27 gives "AAAABB".
std::string SubsetTag(std::size_t n) {
    std::string tag(6, 'A');
    for (int i = 5; i >= 0; --i, n /= 26)
        tag[i] = char('A' + n % 26);
    return tag;
}

// Name id 6, falling back to the family name. Spaces, non-ASCII bytes and PDF delimiters are
// removed so the result is a valid name; "Font" is used when nothing remains.
std::string PostScriptName(hb_face_t* face, const std::string& family) {
    char buf[128];
    unsigned len = sizeof buf;
    std::string name;
    if (hb_ot_name_get_utf8(face, HB_OT_NAME_ID_POSTSCRIPT_NAME, HB_LANGUAGE_INVALID, &len, buf) >
        0)
        name = buf;
    if (name.empty()) name = family;
    std::string clean;
    for (char c : name)
        if (c > ' ' && c < 127 && !std::strchr("()<>[]{}/%#", c)) clean += c;
    return clean.empty() ? "Font" : clean;
}

// Signed, because the head table's bounding-box values are signed 16-bit font units.
std::int16_t Be16(const char* p) {
    return std::int16_t((std::uint8_t(p[0]) << 8) | std::uint8_t(p[1]));
}

// The codespace is two bytes, so glyphs above 0xFFFF and empty texts are skipped.
std::string ToUnicodeCMap(const std::map<std::uint32_t, String>& map) {
    std::string s =
        "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
        "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
        "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
        "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
    std::vector<std::pair<std::uint32_t, const String*>> entries;
    for (const auto& [g, text] : map)
        if (!text.empty() && g <= 0xFFFF) entries.emplace_back(g, &text);
    // Entries are split into blocks of at most 100, the most one bfchar block may hold.
    for (std::size_t i = 0; i < entries.size(); i += 100) {
        std::size_t n = std::min<std::size_t>(100, entries.size() - i);
        s += std::to_string(n) + " beginbfchar\n";
        for (std::size_t k = i; k < i + n; ++k)
            s += "<" + Hex4(entries[k].first) + "> <" + Utf16BeHex(*entries[k].second) + ">\n";
        s += "endbfchar\n";
    }
    s += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
    return s;
}

}  // namespace

// Embeds the subset of f's font that holds its glyphs, as desc's font file.
void TPdfDocument::SubsetFont(Font& f, QPDFObjectHandle& desc, bool is_cff, std::string keep_as) {
    hb_subset_input_t* input = hb_subset_input_create_or_fail();
    if (!input) throw EConvertError(u"Font cannot be subset");
    hb_set_t* glyphs = hb_subset_input_glyph_set(input);
    // Glyph 0 is always kept. Retaining glyph ids keeps the Identity CID-to-glyph mapping valid
    // without renumbering, and dropping hinting makes the program smaller.
    hb_set_add(glyphs, 0);
    for (const auto& [g, w] : f.Widths)
        hb_set_add(glyphs, g);
    hb_subset_input_set_flags(input, HB_SUBSET_FLAGS_RETAIN_GIDS | HB_SUBSET_FLAGS_NO_HINTING);
    hb_face_t* sub = hb_subset_or_fail(f.HbFace, input);
    hb_subset_input_destroy(input);
    if (!sub) throw EConvertError(u"Font cannot be subset: " + Utf8ToUtf16(f.Face.File));
    hb_blob_t* out = hb_face_reference_blob(sub);
    unsigned len = 0;
    const char* data = hb_blob_get_data(out, &len);
    // The data is copied before the blob is released. A non-empty keep_as later puts the deflated
    // program into the cache.
    auto file = NewDeferredStream(std::string(data, len), std::move(keep_as));
    hb_blob_destroy(out);
    hb_face_destroy(sub);
    // A CFF-flavoured face goes in as FontFile3/OpenType. A TrueType face goes in as FontFile2
    // with Length1 set to the uncompressed size.
    if (is_cff) {
        file.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/OpenType"));
        desc.replaceKey("/FontFile3", file);
    } else {
        file.getDict().replaceKey("/Length1", QPDFObjectHandle::newInteger(len));
        desc.replaceKey("/FontFile2", file);
    }
}

void TPdfDocument::FinishFonts() {
    for (std::size_t n = 0; n < fonts_.size(); ++n) {
        Font& f = *fonts_[n];
        hb_face_t* face = f.HbFace;
        std::string ps = PostScriptName(face, f.Face.Family);
        // A style suffix is added only when the PostScript name does not already say it.
        if ((f.Style & pdfBold) && ps.find("Bold") == std::string::npos) ps += ",Bold";
        if ((f.Style & pdfItalic) && ps.find("Italic") == std::string::npos &&
            ps.find("Oblique") == std::string::npos)
            ps += ",Italic";
        hb_blob_t* cff = hb_face_reference_table(face, HB_TAG('C', 'F', 'F', ' '));
        bool is_cff = hb_blob_get_length(cff) > 0;
        hb_blob_destroy(cff);
        // Only embedded fonts carry the subset tag prefix.
        std::string base = f.Embedded ? SubsetTag(n) + "+" + ps : ps;

        // Metrics for the descriptor, in 1/1000 em.
        double scale = 1000.0 / f.Upem;
        hb_font_extents_t ext{};
        hb_font_get_h_extents(f.HbFont, &ext);
        std::vector<QPDFObjectHandle> bbox(4, QPDFObjectHandle::newInteger(0));
        hb_blob_t* head = hb_face_reference_table(face, HB_TAG('h', 'e', 'a', 'd'));
        unsigned head_len = 0;
        const char* hd = hb_blob_get_data(head, &head_len);
        // The head table's xMin, yMin, xMax and yMax sit at offsets 36 to 42, so 44 bytes are
        // needed. If the table is shorter the box stays all zeros.
        if (head_len >= 44)
            for (int i = 0; i < 4; ++i)
                bbox[i] = QPDFObjectHandle::newInteger(std::lround(Be16(hd + 36 + 2 * i) * scale));
        hb_blob_destroy(head);

        auto desc = QPDFObjectHandle::newDictionary();
        desc.replaceKey("/Type", QPDFObjectHandle::newName("/FontDescriptor"));
        desc.replaceKey("/FontName", QPDFObjectHandle::newName("/" + base));
        // 32 marks the font as nonsymbolic and 64 as italic.
        desc.replaceKey("/Flags",
                        QPDFObjectHandle::newInteger(32 + ((f.Style & pdfItalic) ? 64 : 0)));
        desc.replaceKey("/FontBBox", QPDFObjectHandle::newArray(bbox));
        desc.replaceKey("/ItalicAngle",
                        QPDFObjectHandle::newInteger((f.Style & pdfItalic) ? -12 : 0));
        desc.replaceKey("/Ascent", QPDFObjectHandle::newInteger(std::lround(ext.ascender * scale)));
        desc.replaceKey("/Descent",
                        QPDFObjectHandle::newInteger(std::lround(ext.descender * scale)));
        desc.replaceKey("/CapHeight",
                        QPDFObjectHandle::newInteger(std::lround(ext.ascender * scale)));
        desc.replaceKey("/StemV", QPDFObjectHandle::newInteger((f.Style & pdfBold) ? 120 : 80));

        // The cache holds deflated programs, so it is consulted only when the document is
        // compressed.
        if (f.Embedded && compress_) {
            // The font file (as read), the face in it and the glyphs name the program.
            std::string key = f.Face.File;
            // The key joins the file path, face index, file length and the raw bytes of each used
            // glyph id in ascending order. A changed file of a new length, or a different glyph
            // set, gives a new key.
            for (std::uint32_t n : {std::uint32_t(f.Face.Index), hb_blob_get_length(f.Blob)}) {
                key += '\0';
                key += std::to_string(n);
            }
            key += '\0';
            for (const auto& [g, w] : f.Widths)
                key.append(reinterpret_cast<const char*>(&g), sizeof g);
            // On a hit the deflated data is set directly, outside the deferred streams, and
            // Length1 comes from the cached uncompressed size.
            if (auto program = FontPrograms().Find(key)) {
                auto file = QPDFObjectHandle::newStream(&pdf_);
                file.replaceStreamData(program->Deflated, QPDFObjectHandle::newName("/FlateDecode"),
                                       QPDFObjectHandle::newNull());
                if (is_cff) {
                    file.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/OpenType"));
                    desc.replaceKey("/FontFile3", file);
                } else {
                    file.getDict().replaceKey("/Length1",
                                              QPDFObjectHandle::newInteger(program->Length));
                    desc.replaceKey("/FontFile2", file);
                }
            } else {
                SubsetFont(f, desc, is_cff, std::move(key));
            }
        } else if (f.Embedded) {
            SubsetFont(f, desc, is_cff, {});
        }
        auto cid = QPDFObjectHandle::newDictionary();
        cid.replaceKey("/Type", QPDFObjectHandle::newName("/Font"));
        cid.replaceKey("/Subtype",
                       QPDFObjectHandle::newName(is_cff ? "/CIDFontType0" : "/CIDFontType2"));
        cid.replaceKey("/BaseFont", QPDFObjectHandle::newName("/" + base));
        cid.replaceKey(
            "/CIDSystemInfo",
            QPDFObjectHandle::parse("<< /Registry (Adobe) /Ordering (Identity) /Supplement 0 >>"));
        cid.replaceKey("/FontDescriptor", pdf_.makeIndirectObject(desc));
        // Only TrueType CID fonts need the explicit Identity CID-to-glyph map.
        if (!is_cff) cid.replaceKey("/CIDToGIDMap", QPDFObjectHandle::newName("/Identity"));
        std::vector<QPDFObjectHandle> widths;
        // Each glyph gets its own "g [w]" entry in the widths array.
        for (const auto& [g, w] : f.Widths) {
            widths.push_back(QPDFObjectHandle::newInteger(g));
            widths.push_back(QPDFObjectHandle::newArray(
                std::vector<QPDFObjectHandle>{QPDFObjectHandle::newInteger(w)}));
        }
        cid.replaceKey("/W", QPDFObjectHandle::newArray(widths));

        auto type0 = QPDFObjectHandle::newDictionary();
        type0.replaceKey("/Type", QPDFObjectHandle::newName("/Font"));
        type0.replaceKey("/Subtype", QPDFObjectHandle::newName("/Type0"));
        type0.replaceKey("/BaseFont", QPDFObjectHandle::newName("/" + base));
        type0.replaceKey("/Encoding", QPDFObjectHandle::newName("/Identity-H"));
        type0.replaceKey("/DescendantFonts",
                         QPDFObjectHandle::newArray(
                             std::vector<QPDFObjectHandle>{pdf_.makeIndirectObject(cid)}));
        type0.replaceKey("/ToUnicode", NewDeferredStream(ToUnicodeCMap(f.ToUnicode)));
        f.Object = pdf_.makeIndirectObject(type0);
    }
}

void TPdfDocument::FinishPages() {
    std::vector<QPDFObjectHandle> page_objects;
    for (auto& page : pages_) {
        auto res = page.Object.getKey("/Resources");
        // Fonts used on the page: every font resource named in its content.
        auto fonts = QPDFObjectHandle::newDictionary();
        // Fonts are found by searching the content for "/F<n> ". The trailing space keeps "/F1"
        // from matching "/F10".
        for (const auto& f : fonts_)
            if (page.Canvas->content_.find("/" + f->Resource + " ") != std::string::npos)
                fonts.replaceKey("/" + f->Resource, f->Object);
        if (!fonts.getKeys().empty()) res.replaceKey("/Font", fonts);
        // The content is moved out of the canvas, so nothing drawn on it after this reaches the
        // file.
        page.Object.replaceKey("/Contents", NewDeferredStream(std::move(page.Canvas->content_)));
        page_objects.push_back(pdf_.makeIndirectObject(page.Object));
    }
    // Links are resolved in a second pass, because a destination may point to any page, and every
    // page object must be indirect first.
    for (std::size_t i = 0; i < pages_.size(); ++i) {
        auto& page = pages_[i];
        std::vector<QPDFObjectHandle> annots;
        for (auto& link : page.Links) {
            auto it = bookmarks_.find(link.Bookmark);
            // A link with no bookmark (such as one given a URI action) is kept as it is.
            if (!link.Bookmark.empty()) {
                if (it == bookmarks_.end()) continue;  // a link to nowhere is left out
                // XYZ with null left and zoom keeps the viewer's horizontal position and zoom, and
                // scrolls only to the height.
                std::vector<QPDFObjectHandle> dest{
                    page_objects[it->second.Page], QPDFObjectHandle::newName("/XYZ"),
                    QPDFObjectHandle::newNull(),
                    QPDFObjectHandle::newReal(PdfNumber(it->second.Top, 2)),
                    QPDFObjectHandle::newNull()};
                link.Annot.replaceKey("/Dest", QPDFObjectHandle::newArray(dest));
            }
            annots.push_back(link.Annot);
        }
        if (!annots.empty())
            page_objects[i].replaceKey("/Annots", QPDFObjectHandle::newArray(annots));
    }
    for (auto& p : page_objects)
        pdf_.addPage(p, false);
    auto root = pdf_.getRoot();
    static const char* modes[] = {"/UseNone", "/UseOutlines", "/UseThumbs"};
    // Indexed by the page mode's value.
    root.replaceKey("/PageMode", QPDFObjectHandle::newName(modes[int(page_mode_)]));
    static const char* langs[] = {"", "zh-CN", "ja-JP", "ko-KR"};
    // The language is indexed by the hint's value, and no /Lang is written for None.
    if (cjk_hint_ != TPdfCJKHint::None)
        root.replaceKey("/Lang", QPDFObjectHandle::newString(langs[int(cjk_hint_)]));
    if (!bookmarks_.empty()) {
        auto dests = QPDFObjectHandle::newDictionary();
        for (const auto& [name, d] : bookmarks_) {
            // Name syntax: anything but plain printable characters as #xx.
            std::string key = "/";
            // Example: the name "a b" becomes "/a#20b".
            for (unsigned char c : name) {
                if (c > ' ' && c < 127 && !std::strchr("()<>[]{}/%#", c)) {
                    key += char(c);
                } else {
                    static const char* hex = "0123456789ABCDEF";
                    key += '#';
                    key += hex[c >> 4];
                    key += hex[c & 15];
                }
            }
            dests.replaceKey(key, QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{
                                      page_objects[d.Page], QPDFObjectHandle::newName("/XYZ"),
                                      QPDFObjectHandle::newNull(),
                                      QPDFObjectHandle::newReal(PdfNumber(d.Top, 2)),
                                      QPDFObjectHandle::newNull()}));
        }
        root.replaceKey("/Dests", pdf_.makeIndirectObject(dests));
    }
    auto info = QPDFObjectHandle::newDictionary();
    info.replaceKey("/Producer", QPDFObjectHandle::newString("Tolvrek"));
    pdf_.getTrailer().replaceKey("/Info", pdf_.makeIndirectObject(info));
}

// The stream object exists at once so it can be referenced, but its data is held until
// CompressDeferredStreams. keep_as marks a font program for the cache.
QPDFObjectHandle TPdfDocument::NewDeferredStream(std::string data, std::string keep_as) {
    auto stream = QPDFObjectHandle::newStream(&pdf_);
    deferred_.push_back({stream, std::move(data), std::move(keep_as)});
    return stream;
}

void TPdfDocument::CompressDeferredStreams() {
    if (!compress_) {
        for (auto& item : deferred_)
            item.Stream.replaceStreamData(item.Data, QPDFObjectHandle::newNull(),
                                          QPDFObjectHandle::newNull());
        deferred_.clear();
        return;
    }
    // Each worker takes the next index atomically and writes only its own slot in packed, so no
    // lock is needed. All workers stop after a failure.
    std::vector<std::string> packed(deferred_.size());
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    auto work = [&]() noexcept {
        try {
            for (std::size_t i; !failed && (i = next++) < deferred_.size();) {
                const std::string& in = deferred_[i].Data;
                uLongf size = compressBound(uLong(in.size()));
                std::string out(size, '\0');
                if (compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                              reinterpret_cast<const Bytef*>(in.data()), uLong(in.size()),
                              Z_DEFAULT_COMPRESSION) != Z_OK) {
                    failed = true;
                    return;
                }
                out.resize(size);
                packed[i] = std::move(out);
            }
        } catch (...) {  // out of memory: the save fails below
            failed = true;
        }
    };
    std::size_t total = 0;
    for (const auto& item : deferred_)
        total += item.Data.size();
    // Threads pay off only for a few hundred kilobytes or more.
    unsigned threads =
        total < (256u << 10) ? 1u : std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    std::vector<std::thread> helpers;
    for (unsigned t = 1; t < threads; ++t) {
        try {
            helpers.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // no more threads: those running and this one do the rest
        }
    }
    // The calling thread works too, so compression still finishes when no helper could be started.
    work();
    for (auto& h : helpers)
        h.join();
    if (failed) throw EInvalidOperation(u"PDF streams could not be compressed");
    for (std::size_t i = 0; i < deferred_.size(); ++i) {
        Deferred& item = deferred_[i];
        item.Stream.replaceStreamData(packed[i], QPDFObjectHandle::newName("/FlateDecode"),
                                      QPDFObjectHandle::newNull());
        // Font programs are cached with their uncompressed length, which FinishFonts needs for
        // Length1 on a later hit.
        if (!item.KeepAs.empty())
            FontPrograms().Add(
                item.KeepAs,
                std::make_shared<const TFontProgramCache::Program>(
                    TFontProgramCache::Program{std::move(packed[i]), unsigned(item.Data.size())}));
    }
    deferred_.clear();
}

void TPdfDocument::SaveToStream(std::ostream& out) {
    if (saved_) throw EInvalidOperation(u"PDF document already saved");
    // saved_ is set before anything else, so a save that fails partway cannot be retried on the
    // same document.
    saved_ = true;
    // The order is fixed: pages refer to the font objects, and both fonts and pages create
    // deferred streams that must exist before compression.
    FinishFonts();
    FinishPages();
    CompressDeferredStreams();
    QPDFWriter writer(pdf_);
    // The writer builds the file in memory, and the result is copied to the stream only at the
    // end.
    writer.setOutputMemory();
    writer.setCompressStreams(compress_);
    writer.setObjectStreamMode(qpdf_o_generate);
    writer.setStreamDataMode(compress_ ? qpdf_s_compress : qpdf_s_uncompress);
    writer.write();
    auto buffer = writer.getBufferSharedPointer();
    out.write(reinterpret_cast<const char*>(buffer->getBuffer()),
              std::streamsize(buffer->getSize()));
    if (!out) throw EInvalidOperation(u"PDF document could not be written");
}

}  // namespace tolvrek
