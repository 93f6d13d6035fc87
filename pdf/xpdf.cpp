/*
 * Wraps the PDF kit in TxPDF and adds a fallback for files that another process holds with a lock
 * that refuses shared readers. When that is detected, NeedsSharedRead and TSharedReadStream let
 * the file be loaded or opened from a whole-file copy in memory. For direct-access opens, each
 * such copy stays alive in FShareStreams at the same index as its kit handle in FShareHandles
 * until DACloseFile removes both. The file also has helpers for page size names, font family
 * names, per-page output names and a PDFium route for multipage TIFF output. TOutlineStore saves
 * the outline tree across the document rebuild that SetVersion performs.
 */
#include "pdf/xpdf.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cmath>
#include <cstdio>

#include "pdf/annot_shift.h"
#include "pdf/pdfium_renderer.h"
#include "platform/sys/errors.h"
#include "util/file_util.h"

namespace tolvrek {

namespace {

// Page size in points, at 72 per inch, as the factors in PageName assume; PageName matches each
// row in either orientation.
struct TPaperSize {
    const char16_t* name;
    int width;
    int height;
};

constexpr TPaperSize kPaperSizeTable[] = {
    {u"A0", 2384, 3370},     {u"A1", 1684, 2384},     {u"A2", 1190, 1684},
    {u"A3", 842, 1190},      {u"A4", 595, 842},       {u"A5", 420, 595},
    {u"A6", 298, 420},       {u"A7", 210, 298},       {u"A8", 148, 210},
    {u"B0", 2835, 4008},     {u"B1", 2004, 2835},     {u"B2", 1417, 2004},
    {u"B3", 1001, 1417},     {u"B4", 709, 1001},      {u"B5", 499, 709},
    {u"B6", 354, 499},       {u"B7", 249, 354},       {u"B8", 176, 249},
    {u"B9", 125, 176},       {u"B10", 88, 125},       {u"C2", 1837, 1298},
    {u"C3", 1298, 919},      {u"C4", 919, 649},       {u"C5", 649, 459},
    {u"C6", 459, 323},       {u"Letter", 612, 792},   {u"Legal", 612, 1008},
    {u"Ledger", 792, 1224},  {u"Tabloid", 1224, 792}, {u"Executive", 522, 756},
    {u"ANSI C", 1584, 1224}, {u"ANSI D", 2448, 1584}, {u"ANSI E", 3168, 2448},
};

struct TErrorText {
    int code;
    const char16_t* text;
};

// Searched in order by PdfErrorText; a code that is absent gets a generic text with its number.
constexpr TErrorText kErrorTexts[] = {
    {101, u"The Strength parameter was invalid"},
    {102, u"The Permissions parameter was invalid"},
    {103, u"The document already encrypted"},
    {104, u"The Encrypt function failed for an unknown reason"},
    {201, u"The SetInformation function failed because the document is encrypted"},
    {202, u"The Key parameter passed to the SetInformation function was out of range"},
    {301, u"An invalid combination of barcode and option was sent to the DrawBarcode"},
    {302, u"Non-numeric characters were sent to DrawBarcode using EAN-13"},
    {303, u"The EAN-13 barcode has an invalid checksum character"},
    {401, u"Could not open input file"},
    {402, u"Output file already exists and could not be deleted"},
    {403, u"Could not open output file"},
    {404, u"Invalid password"},
    {405, u"Document is not encrypted"},
    {406, u"Document is already encrypted"},
    {407, u"Invalid encryption strength"},
    {408, u"Invalid permissions"},
    {409, u"Invalid file structure, file is damaged"},
    {410, u"One of the input files is encrypted"},
    {411, u"File not found"},
    {412, u"Invalid page range list"},
    {501, u"The specified FileHandle was invalid"},
};

// "0.##" in the locale's number format.
String FormatUpToTwoDecimals(double value) {
    // Example: 12.5 prints as "12.50" and trims to "12.5"; 3.0 prints as "3.00", trims to "3." and
    // then loses the separator to give "3".
    char buf[64];
    // The C library writes the locale's decimal separator.
    std::snprintf(buf, sizeof buf, "%.2f", value);
    std::string text = buf;
    // %.2f always writes a separator, so the first character that is not a sign or digit is where
    // the decimals begin.
    const std::size_t sep = text.find_first_not_of("-0123456789");
    if (sep != std::string::npos) {
        while (!text.empty() && text.back() == '0')
            text.pop_back();
        // Drop the separator (which may be several bytes) when no decimals are left.
        if (text.find_first_of("0123456789", sep) == std::string::npos) text.erase(sep);
    }
    return Utf8ToUtf16(text);
}

// Integer of the whole text, 0 when it is none.
int IntOrZero(StringView text) {
    const String trimmed(text);
    if (trimmed.empty()) return 0;
    // A 64-bit accumulator lets the limit check run before the value is narrowed to int.
    std::int64_t value = 0;
    std::size_t i = 0;
    bool negative = false;
    if (trimmed[0] == u'-' || trimmed[0] == u'+') {
        negative = trimmed[0] == u'-';
        i = 1;
    }
    // A bare sign with no digits gives 0, as do "12a" and "" and anything above INT32_MAX. The
    // limit applies before negation, so "-2147483648" also gives 0.
    if (i == trimmed.size()) return 0;
    for (; i < trimmed.size(); ++i) {
        if (trimmed[i] < u'0' || trimmed[i] > u'9') return 0;
        value = value * 10 + (trimmed[i] - u'0');
        if (value > INT32_MAX) return 0;
    }
    return static_cast<int>(negative ? -value : value);
}

String ProgramBaseName() {
    char buf[4096];
    // readlink does not write a terminating NUL, so only the returned byte count is used. On
    // failure the result is an empty String.
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    return NameWithoutExt(FromOsPath(std::string(buf, static_cast<std::size_t>(n))), false);
}

}  // namespace

// --- shared reads ----------------------------------------------------------------

TSharedReadStream::TSharedReadStream(StringView file_name) {
    // No lock at all: other processes may go on reading and writing the file.
    FHandle = ::open(OsPath(file_name).c_str(), O_RDONLY | O_CLOEXEC);
    // The whole file is read into FData before the constructor returns, so callers only ever see a
    // complete copy. The descriptor stays open until destruction.
    if (FHandle < 0) throw EFOpenError(file_name, errno);
    std::uint8_t buf[65536];
    for (;;) {
        const ssize_t n = ::read(FHandle, buf, sizeof buf);
        if (n < 0) {
            // An interrupted read is retried; any other read error closes the descriptor before
            // throwing, because the destructor does not run for an object whose constructor
            // throws.
            if (errno == EINTR) continue;
            const int code = errno;
            ::close(FHandle);
            throw EFOpenError(file_name, code);
        }
        if (n == 0) break;
        FData.insert(FData.end(), buf, buf + n);
    }
}

TSharedReadStream::~TSharedReadStream() {
    if (FHandle >= 0) ::close(FHandle);
}

// Returns true only when a non-blocking shared flock is refused with EWOULDBLOCK and a second open
// of the same path still succeeds. A missing or unopenable file gives false.
bool NeedsSharedRead(StringView file_name) {
    const std::string path = OsPath(file_name);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    // Read sharing alone denies writers: a shared lock that a writer's exclusive lock
    // refuses is the sharing violation.
    const bool violation = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    if (!violation) return false;
    // With write sharing allowed the open takes no lock and succeeds.
    const int shared = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (shared < 0) return false;
    ::close(shared);
    return true;
}

// --- TxPDF -----------------------------------------------------------------------

TxPDF::TxPDF() = default;

TxPDF::~TxPDF() {
    // The kit's documents go with the base; the kept streams and PDFium's document here.
    FShareStreams.clear();
    FShareHandles.clear();
    FShadingTiffDoc.reset();
}

int TxPDF::KitLoadFromFile(StringView file_name, StringView password) {
    return PdfKit::LoadFromFile(file_name, password);
}

int TxPDF::KitDAOpenFile(StringView file_name, StringView password, bool read_only) {
    return read_only ? PdfKit::DAOpenFileReadOnly(file_name, password)
                     : PdfKit::DAOpenFile(file_name, password);
}

int TxPDF::LoadFromFile(StringView file_name, StringView password) {
    // Cleared first, so a failed load leaves no name from an earlier document.
    FLoadedPdf.clear();
    int result = KitLoadFromFile(file_name, password);
    // A result of 1 is success. The in-memory fallback is tried only after the kit has failed and
    // a locking conflict has been confirmed.
    if (result != 1 && NeedsSharedRead(file_name)) {
        try {
            const TSharedReadStream stream(file_name);
            result = LoadFromStream(stream.Data(), password);
        } catch (const EAbort&) {
            throw;
        } catch (const Exception&) {
            // The stream could not be opened: the kit's first answer stands.
        }
    }
    if (result == 1) FLoadedPdf = String(file_name);
    return result;
}

int TxPDF::LoadFromFileEx(StringView file_name, StringView password) {
    const int result = LoadFromFile(file_name, password);
    SetRenderEx();
    return result;
}

int TxPDF::DAOpenShared(int handle, StringView file_name, StringView password) {
    // A nonzero handle means the kit already opened the file; zero with no locking conflict is
    // returned unchanged as the failure.
    if (handle != 0 || !NeedsSharedRead(file_name)) return handle;
    std::unique_ptr<TSharedReadStream> stream;
    try {
        stream = std::make_unique<TSharedReadStream>(file_name);
    } catch (const EAbort&) {
        throw;
    } catch (const Exception&) {
        return 0;
    }
    handle = DAOpenFromStream(stream->Data(), password);
    // The stream is kept only when the kit accepted it, and the handle and stream are pushed
    // together so that their indices stay paired for DACloseFile.
    if (handle != 0) {
        FShareHandles.push_back(handle);
        FShareStreams.push_back(std::move(stream));
    }
    return handle;
}

int TxPDF::DAOpenFile(StringView input_file_name, StringView password) {
    return DAOpenShared(KitDAOpenFile(input_file_name, password, false), input_file_name, password);
}

int TxPDF::DAOpenFileReadOnly(StringView input_file_name, StringView password) {
    return DAOpenShared(KitDAOpenFile(input_file_name, password, true), input_file_name, password);
}

int TxPDF::DACloseFile(int file_handle) {
    const int result = PdfKit::DACloseFile(file_handle);
    // Walks backwards so that erasing does not skip entries. Every entry with this handle is
    // removed from both vectors at the same index.
    for (std::size_t i = FShareHandles.size(); i-- > 0;) {
        if (FShareHandles[i] != file_handle) continue;
        FShareHandles.erase(FShareHandles.begin() + static_cast<std::ptrdiff_t>(i));
        FShareStreams.erase(FShareStreams.begin() + static_cast<std::ptrdiff_t>(i));
    }
    return result;
}

String PdfErrorText(int code) {
    for (const TErrorText& e : kErrorTexts)
        if (e.code == code) return e.text;
    return u"Unknown error: " + IntToStr(code);
}

String TxPDF::LastErrorStr() const {
    // The missing-library code is answered with the library's name instead of the table text.
    if (LastErrorCode() == kPdfErrLibraryMissing)
        return u"A library the PDF kit needs cannot be loaded: " + Utf8ToUtf16(MissingLibrary());
    return PdfErrorText(LastErrorCode());
}

int TxPDF::AddFont(StringView font_name) {
    // The names are compared ASCII case-insensitively; any other name is added as a TrueType font.
    if (SameTextAscii(font_name, u"Courier")) return AddStandardFont(0);
    if (SameTextAscii(font_name, u"Helvetica")) return AddStandardFont(4);
    if (SameTextAscii(font_name, u"Symbol")) return AddStandardFont(12);
    if (SameTextAscii(font_name, u"ZapfDingbats")) return AddStandardFont(13);
    return AddTrueTypeFont(font_name, 1);
}

void TxPDF::FixProducer() {
    // The creator becomes the running executable's name without its extension, taken from
    // /proc/self/exe.
    SetInformation(kInfoCreator, ProgramBaseName());
    SetInformation(kInfoProducer, u"Vendrisk");
}

String TxPDF::GetVersion() const {
    return GetInformation(kInfoVersion);
}

void TxPDF::SetVersion(StringView value) {
    const std::size_t dot = value.find(u'.');
    // Only the digits after the first dot count: "1.7" gives 7, while "1.x" or "1" give 0 and
    // leave the document unchanged. The version written is always "1." followed by that number.
    const int minor = dot == StringView::npos ? 0 : IntOrZero(value.substr(dot + 1));
    if (value == GetVersion() || minor == 0) return;
    // A version change rebuilds the document; its outline tree would not survive the
    // page copy, so it is carried over by hand.
    TOutlineStore outlines(*this);
    const int old_document = SelectedDocument();
    const int pages = PageCount();
    NewDocument();
    // All old pages are copied after the new document's first page, and that page is then deleted
    // so the copied pages start at page 1.
    CopyPageRanges(old_document, u"1-" + IntToStr(pages));
    DeletePages(1, 1);
    SetInformation(kInfoVersion, u"1." + IntToStr(minor));
    outlines.Restore();
    // The old document is removed only after the outlines have been rebuilt in the new one.
    RemoveDocument(old_document);
}

String TxPDF::PageName(int width, int height, TPageUnits units) {
    for (const TPaperSize& row : kPaperSizeTable)
        if ((row.width == width && row.height == height) ||
            (row.width == height && row.height == width))
            return row.name;
    // Converts points to millimetres or inches. Example: 600 x 800 in dpuMM gives "Custom (211.67
    // x 282.22 mm)"; 595 x 842 or 842 x 595 gives "A4".
    const double factor = units == dpuMM ? 0.352777778 : 1.0 / 72;
    return u"Custom (" + FormatUpToTwoDecimals(width * factor) + u" x " +
           FormatUpToTwoDecimals(height * factor) + (units == dpuMM ? u" mm)" : u" inch)");
}

bool TxPDF::SetPDFAModeEx(TPDFA_Ver pdfa_ver, bool new_document) {
    int mode = 2;
    switch (pdfa_ver) {
        case pdfa_none:
        case pdfa_1b:
            mode = 2;
            break;
        case pdfa_2b:
            mode = 201;
            break;
        case pdfa_2u:
            mode = 202;
            break;
        case pdfa_3b:
            mode = new_document ? 301 : 302;
            break;
        case pdfa_3u:
            mode = 303;
            break;
    }
    return SetPDFAMode(mode) == 1;
}

int TxPDF::NormalizePage(int normalize_options) {
    const int origin = GetOrigin();
    // The crop box is read with origin 0 so that its left and bottom are absolute page
    // coordinates. The caller's origin is restored afterwards.
    SetOrigin(0);
    const double left = GetPageBox(kBoxCrop, kDimLeft);
    const double bottom = GetPageBox(kBoxCrop, kDimBottom);
    SetOrigin(origin);
    // The shift applies only to pages whose rotation divided by 90 is a multiple of 4 and whose
    // crop box is offset by more than 0.011 points. Example: a crop left of 36 and bottom of 0
    // qualifies.
    const bool shift =
        (PageRotation() / 90) % 4 == 0 && (std::fabs(left) > 0.011 || std::fabs(bottom) > 0.011);
    // When the annotations are shifted here, the kit must not move them as well.
    const int result =
        PdfKit::NormalizePage(shift ? normalize_options & ~kNormalizeMoveAnnotations
                                    : normalize_options);
    // A zero result is taken as failure, so annotations are moved only after the kit succeeds.
    // With a crop left of 36 they move by -36, 0.
    if (shift && result != 0) ShiftPageAnnotations(*this, -left, -bottom);
    return result;
}

String TxPDF::GetFontName() const {
    // Some fonts hand their name over as UTF-8 bytes; this reads them as text.
    return FontFamilyOfName(Utf8ToUtf16(ToAnsi(FontName())));
}

// Example: "ABCDEF+Arial,Bold" gives "Arial"; "A+B+C" keeps the text between the first two plus
// signs, "B"; "Arial,Bold" gives "Arial".
String FontFamilyOfName(StringView font_name) {
    String name(font_name);
    const std::size_t plus = name.find(u'+');
    if (plus != String::npos) {
        const std::size_t next = name.find(u'+', plus + 1);
        name = name.substr(plus + 1, next == String::npos ? String::npos : next - plus - 1);
    }
    const std::size_t comma = name.find(u',');
    if (comma != String::npos) name.resize(comma);
    return name;
}

bool TxPDF::SaveToEPS(StringView eps_file_name) {
    // Renders at 300 dpi. A single page goes to the given name; several pages go through the
    // per-page naming of RenderDocumentToPageNames.
    if (PageCount() == 1)
        RenderPageToFile(300, 1, kRenderEps, eps_file_name);
    else
        RenderDocumentToPageNames(300, 1, PageCount(), kRenderEps, eps_file_name);
    return true;
}

// Returns false when the name already contains %p, and the caller then numbers pages itself.
// Otherwise it fills name with a pattern for the kit's own numbering and returns true.
bool PageNameTemplate(StringView base_name, String& name) {
    if (base_name.find(u"%p") != StringView::npos) return false;
    std::size_t dot = base_name.find_last_of(u'.');
    const std::size_t delim = base_name.find_last_of(u"\\/");
    // A dot that comes before the last path separator is in a directory name, not an extension.
    if (dot != StringView::npos && delim != StringView::npos && dot < delim) dot = StringView::npos;
    const StringView ext = dot == StringView::npos ? StringView() : base_name.substr(dot);
    // The kit numbers at the first place the extension occurs; a repeated extension or
    // none at all gets the page number's place spelled out.
    if (ext.empty() || base_name.substr(0, dot).find(ext) != StringView::npos)
        name = String(base_name.substr(0, dot == StringView::npos ? base_name.size() : dot)) +
               u"%p" + String(ext);
    else
        name = String(base_name);
    return true;
}

int TxPDF::RenderDocumentToPageNames(double dpi, int start_page, int end_page, int options,
                                     StringView base_name) {
    String name;
    if (PageNameTemplate(base_name, name))
        return RenderDocumentToFile(dpi, start_page, end_page, options, name);
    // A reversed range is swapped and then clamped to 1..PageCount(); a range that ends up empty
    // counts as success.
    if (end_page < start_page) std::swap(start_page, end_page);
    start_page = std::max(start_page, 1);
    end_page = std::min(end_page, PageCount());
    if (end_page < start_page) return 1;
    std::size_t dot = base_name.find_last_of(u'.');
    const std::size_t delim = base_name.find_last_of(u"\\/");
    if (dot != StringView::npos && delim != StringView::npos && dot < delim) dot = StringView::npos;
    const String stem(base_name.substr(0, dot == StringView::npos ? base_name.size() : dot));
    const String ext(dot == StringView::npos ? StringView() : base_name.substr(dot));
    for (int page = start_page; page <= end_page; ++page) {
        // Each page goes to the stem, the page number and the extension, rendered one page at a
        // time.
        const int result = RenderPageToFile(dpi, page, options, stem + IntToStr(page) + ext);
        // Result 2 from the kit is turned into an exception; any other result that is not 1 stops
        // the loop and returns 0.
        if (result == 2) throw EFCreateError(u"Error");
        if (result != 1) return 0;
    }
    return 1;
}

int TxPDF::RenderAsMultipageTIFFToFile(double dpi, StringView page_ranges, int image_options,
                                       int output_options, StringView file_name) {
    const long rounded_dpi = std::lround(dpi);
    // PDFium is used only when a shading source is set, there are no output options, the image
    // options are 0 or 1 and the dpi rounds to at least 1. Everything else goes to the kit.
    if (!ShadingTiffPdf.empty() && output_options == 0 &&
        (image_options == 0 || image_options == 1) && rounded_dpi >= 1) {
        const String ranges = Trim(page_ranges);
        const std::size_t dash = ranges.find(u'-');
        // "3-5" gives pages 3 to 5 and "4" gives 4 to 4. "1-" gives a last page of 0, so it falls
        // through to the kit.
        const int first = IntOrZero(Trim(dash == String::npos ? ranges : ranges.substr(0, dash)));
        const int last = IntOrZero(Trim(dash == String::npos ? ranges : ranges.substr(dash + 1)));
        if (first >= 1 && last >= first) {
            // A range starting at page 1 begins a new file, so the count of pages written through
            // PDFium restarts.
            if (first == 1) ShadingTiffPdfiumPages = 0;
            if (!FShadingTiffDoc) FShadingTiffDoc = std::make_unique<TPdfiumDocument>();
            int refused = 0;
            if (PdfiumPagesToTiff(ShadingTiffPdf, static_cast<int>(rounded_dpi), first,
                                  FShadingTiffDoc.get(), refused, file_name, image_options == 1,
                                  last)) {
                ShadingTiffPdfiumPages += last - first + 1;
                return 1;
            }
            ShadingTiffRefusedPage = refused;
            // After a refusal the refused page is recorded and the source is cleared, so this call
            // and all later ones use the kit.
            ShadingTiffPdf.clear();
        }
    }
    return PdfKit::RenderAsMultipageTIFFToFile(dpi, page_ranges, image_options, output_options,
                                               file_name);
}

String TxPDF::ShadingCopyName() {
    return RandomTempPath() + u"_shading.pdf";
}

// --- outlines --------------------------------------------------------------------

TOutlineStore::TOutlineStore(TxPDF& pdf) : FPDF(pdf) {
    // The whole tree is read at construction, so the store must be built before the document is
    // replaced.
    Capture(FPDF.GetFirstOutline(), FTree, 0);
}

void TOutlineStore::Capture(int outline_id, std::vector<TPDFOutline>& into, int depth) {
    // Outline trees nest only as deep as a reader can show; a looping tree stops here.
    constexpr int kMaxDepth = 64;
    if (depth > kMaxDepth) return;
    // An id of 0 or less ends a sibling chain. Children are captured before the item is appended,
    // so each item holds its complete subtree.
    for (int id = outline_id; id > 0; id = FPDF.GetNextOutline(id)) {
        TPDFOutline item;
        item.Title = FPDF.OutlineTitle(id);
        item.Page = FPDF.GetOutlinePage(id);
        PdfKit::OutlineXYZ dest;
        // The XYZ target is kept only when the kit reports it with a result of 1; otherwise
        // HasTarget stays at its default.
        if (FPDF.GetOutlineDestinationXYZ(id, dest) == 1) {
            item.HasTarget = true;
            item.LeftIsNull = dest.left_is_null;
            item.TopIsNull = dest.top_is_null;
            item.Left = dest.left;
            item.Top = dest.top;
        }
        Capture(FPDF.GetFirstChildOutline(id), item.Children, depth + 1);
        into.push_back(std::move(item));
    }
}

void TOutlineStore::Restore() {
    FPDF.SelectPage(1);
    FPDF.SetOrigin(0);
    // Page 1 is selected with origin 0, and its full height is used as the position for every
    // restored outline.
    RestoreLevel(FTree, 0, FPDF.PageHeight());
}

void TOutlineStore::RestoreLevel(const std::vector<TPDFOutline>& items, int parent_id,
                                 double position) {
    for (const TPDFOutline& item : items) {
        // Parents are created before their children, so each child receives the new id of its
        // parent. The tree comes back in the order it was captured.
        const int id = FPDF.NewOutline(parent_id, item.Title, item.Page, position);
        if (item.HasTarget) {
            PdfKit::OutlineXYZ dest;
            dest.page = item.Page;
            dest.left_is_null = item.LeftIsNull;
            dest.top_is_null = item.TopIsNull;
            dest.left = item.Left;
            dest.top = item.Top;
            FPDF.SetOutlineDestinationXYZ(id, dest);
        }
        RestoreLevel(item.Children, id, position);
    }
}

}  // namespace tolvrek
