/*
 * Loads a PDFium shared library at run time and looks up its entry points by name into one
 * process-wide table, g_pdfium. It then uses them to open PDF files from memory and render pages
 * to 32-bit bitmaps, which are written as image files, a multi-page TIFF or an in-memory BMP.
 * PdfiumLoad fills the table once, and every TPdfiumDocument method and the RenderHandles
 * destructor read it from there. The core group of entry points decides whether the library is
 * used at all, while the rendering, annotation and form groups each switch only their own feature.
 * The routines at the end open a document or reuse the caller's, render pages from first to last,
 * and on failure delete what they wrote, close the document and report the first page not done.
 */
#include "pdf/pdfium_renderer.h"

#include <dlfcn.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "pdf/pdfium_dll/pdfium_abi.h"
#include "platform/imaging/image_codecs.h"
#include "platform/pdfkit/pdf_kit.h"
#include "platform/sys/errors.h"
#include "util/file_util.h"
#include "util/program_folder.h"

namespace tolvrek {

namespace {

// Tried first in this module's own folder, then in the program folder, then bare so the system
// library search decides.
const char kLibraryName[] = "PDFium.dll";

// The loader's state, one per process. Filled once by PdfiumLoad.
struct PdfiumLibrary {
    // Set by the first PdfiumLoad call whether it succeeds or not, so later calls return the
    // cached answer without searching again; only PdfiumResetForTests clears it.
    bool attempted = false;
    // True only once the core entry points resolved and InitLibrary has been called.
    bool usable = false;
    // Each feature flag is true when every entry point of its group was found.
    bool can_render = false;
    bool has_annotations = false;
    bool has_forms = false;
    // True when this code runs inside a shared library rather than the program itself;
    // PdfiumUnload then leaves PDFium loaded.
    bool in_library_module = false;
    // The dlopen handle; null while nothing is loaded.
    void* module = nullptr;
    // The path of the file actually loaded, as PdfiumState reports it.
    String library;

    // core
    decltype(&FPDF_InitLibrary) InitLibrary = nullptr;
    decltype(&FPDF_LoadMemDocument) LoadMemDocument = nullptr;
    decltype(&FPDF_CloseDocument) CloseDocument = nullptr;
    decltype(&FPDF_GetPageCount) GetPageCount = nullptr;
    decltype(&FPDF_LoadPage) LoadPage = nullptr;
    decltype(&FPDF_ClosePage) ClosePage = nullptr;
    decltype(&FPDFText_LoadPage) TextLoadPage = nullptr;
    decltype(&FPDFText_ClosePage) TextClosePage = nullptr;
    decltype(&FPDFText_CountChars) TextCountChars = nullptr;
    decltype(&FPDFText_GetText) TextGetText = nullptr;
    // rendering
    decltype(&FPDF_GetPageWidth) GetPageWidth = nullptr;
    decltype(&FPDF_GetPageHeight) GetPageHeight = nullptr;
    decltype(&FPDFBitmap_Create) BitmapCreate = nullptr;
    decltype(&FPDFBitmap_FillRect) BitmapFillRect = nullptr;
    decltype(&FPDF_RenderPageBitmap) RenderPageBitmap = nullptr;
    decltype(&FPDFBitmap_GetBuffer) BitmapGetBuffer = nullptr;
    decltype(&FPDFBitmap_GetStride) BitmapGetStride = nullptr;
    decltype(&FPDFBitmap_Destroy) BitmapDestroy = nullptr;
    // annotations
    decltype(&FPDFPage_GetAnnotCount) GetAnnotCount = nullptr;
    decltype(&FPDFPage_GetAnnot) GetAnnot = nullptr;
    decltype(&FPDFPage_CloseAnnot) CloseAnnot = nullptr;
    decltype(&FPDFAnnot_GetSubtype) AnnotGetSubtype = nullptr;
    // forms
    decltype(&FPDFDOC_InitFormFillEnvironment) InitFormFill = nullptr;
    decltype(&FPDFDOC_ExitFormFillEnvironment) ExitFormFill = nullptr;
    decltype(&FORM_OnAfterLoadPage) OnAfterLoadPage = nullptr;
    decltype(&FORM_OnBeforeClosePage) OnBeforeClosePage = nullptr;
    decltype(&FPDF_FFLDraw) FFLDraw = nullptr;
    // optional
    decltype(&FPDF_GetPageSizeByIndex) GetPageSizeByIndex = nullptr;
    decltype(&FPDF_DestroyLibrary) DestroyLibrary = nullptr;
};

PdfiumLibrary g_pdfium;

// Successful Opens, documents open right now, and successful reloads of already-read bytes, read
// through TPdfiumDocument's static getters.
std::atomic<std::int32_t> g_loads{0};
std::atomic<std::int32_t> g_open_now{0};
std::atomic<std::int32_t> g_reparses{0};

template <typename F>
bool Resolve(void* module, const char* name, F& slot) {
    // The slot is written even when dlsym fails, so a missing name leaves it null rather than
    // stale.
    slot = reinterpret_cast<F>(dlsym(module, name));
    return slot != nullptr;
}

std::string FolderOf(const std::string& path) {
    // Keeps the trailing slash so a file name can be appended directly: "/opt/x/lib.so" gives
    // "/opt/x/", and a path with no slash gives an empty string.
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The file of the module that holds this code, when that is a library rather than the
// program itself; empty otherwise (or when the name cannot be had whole).
std::string OwnLibraryModule() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&PdfiumLoad), &info) == 0 || info.dli_fname == nullptr)
        return {};
    char module[PATH_MAX];
    char program[PATH_MAX];
    if (realpath(info.dli_fname, module) == nullptr) return {};
    // readlink adds no terminator, hence one byte is held back and the terminator is written by
    // hand below.
    const ssize_t n = readlink("/proc/self/exe", program, sizeof program - 1);
    if (n <= 0) return {};
    program[n] = '\0';
    if (std::strcmp(module, program) == 0) return {};
    return module;
}

// The library stays mapped after its last dlclose: our own PDFium.dll brings glib,
// whose type registrations and worker threads cannot be undone, and a library that is
// unmapped under a thread's feet (or under the leak checker's walk of thread storage)
// takes the process down. Unloading releases the handle and every entry point.
void* OpenLibrary(const std::string& path) {
    return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
}

void ForgetEntryPoints(PdfiumLibrary& lib) {
    // Keeps attempted and in_library_module across the wipe, so an unloaded library is not
    // searched for again by PdfiumLoad.
    const bool attempted = lib.attempted;
    const bool in_library_module = lib.in_library_module;
    lib = PdfiumLibrary{};
    lib.attempted = attempted;
    lib.in_library_module = in_library_module;
}

void Unload(bool anywhere) {
    PdfiumLibrary& lib = g_pdfium;
    if (lib.module == nullptr) return;
    // With anywhere false, a library-hosted module keeps PDFium mapped; only the test reset passes
    // true.
    if (!anywhere && lib.in_library_module) return;
    // DestroyLibrary is called only if InitLibrary ran, which usable records.
    if (lib.usable && lib.DestroyLibrary != nullptr) lib.DestroyLibrary();
    dlclose(lib.module);
    ForgetEntryPoints(lib);
}

// The library takes a document's size as an int.
constexpr std::uint64_t kMaxDocumentSize = INT_MAX;

void DeleteFileQuietly(StringView file_name) {
    // The unlink result is ignored, so a missing file is not an error.
    if (!file_name.empty()) unlink(OsPath(file_name).c_str());
}

// Halves to even, as the page sizes round everywhere in the library.
double RoundHalfEven(double value) {
    // nearbyint follows the current rounding mode; in the default mode 2.5 gives 2 and 3.5 gives
    // 4.
    return std::nearbyint(value);
}

// The pieces of one render that PDFium hands out, given back in the order it wants
// them back whatever happens in between.
struct RenderHandles {
    // Filled one by one as RenderPage obtains them; any that stay null are skipped on release.
    pdfium_abi::Page* page = nullptr;
    pdfium_abi::Bitmap* bitmap = nullptr;
    pdfium_abi::FormEnv* form = nullptr;

    ~RenderHandles() {
        const PdfiumLibrary& lib = g_pdfium;
        // Bitmap goes first; the form environment is told before the page closes and is itself
        // exited only after the page is gone.
        if (bitmap != nullptr) lib.BitmapDestroy(bitmap);
        if (page == nullptr) return;
        if (form != nullptr) lib.OnBeforeClosePage(page, form);
        lib.ClosePage(page);
        if (form != nullptr) lib.ExitFormFill(form);
    }
};

// Splits "folder/page.png" into "folder/page" and ".png"; a dot in a folder name is
// no extension.
void SplitExtension(StringView name, String& stem, String& ext) {
    // "out.v2/page" keeps its whole name with no extension because the dot lies before the last
    // delimiter, while "scan.tar.gz" gives stem "scan.tar" and ".gz".
    const std::size_t dot = name.rfind(u'.');
    std::size_t delimiter = String::npos;
    for (std::size_t i = name.size(); i-- > 0;)
        if (IsPathDelimiter(name[i])) {
            delimiter = i;
            break;
        }
    if (dot == String::npos || (delimiter != String::npos && dot < delimiter)) {
        stem.assign(name);
        ext.clear();
        return;
    }
    stem.assign(name.substr(0, dot));
    ext.assign(name.substr(dot));
}

}  // namespace

// --- loader ----------------------------------------------------------------------------

bool PdfiumLoad() {
    // Not guarded by a lock: the attempted flag is a plain bool in the shared table.
    PdfiumLibrary& lib = g_pdfium;
    if (lib.attempted) return lib.usable;
    lib.attempted = true;

    const std::string program_folder = OsPath(ProgramFolder());
    const std::string own_module = OwnLibraryModule();
    lib.in_library_module = !own_module.empty();
    std::string tried;
    // The module's own folder is tried only when it differs from the program folder, compared as
    // ASCII text without case.
    if (lib.in_library_module) {
        const std::string folder = FolderOf(own_module);
        if (!folder.empty() && !SameTextAscii(FromOsPath(folder), FromOsPath(program_folder)))
            lib.module = OpenLibrary(tried = folder + kLibraryName);
    }
    if (lib.module == nullptr) lib.module = OpenLibrary(tried = program_folder + kLibraryName);
    // tried always holds the last path attempted, so a failure here still leaves a name for the
    // dladdr step to replace.
    if (lib.module == nullptr) lib.module = OpenLibrary(tried = kLibraryName);
    if (lib.module == nullptr) return false;

    void* m = lib.module;
    // &= on bool does not short-circuit, so every name in a group is looked up even after one
    // fails, and the group's flag ends true only if all were found.
    bool core = true;
    core &= Resolve(m, "FPDF_InitLibrary", lib.InitLibrary);
    core &= Resolve(m, "FPDF_LoadMemDocument", lib.LoadMemDocument);
    core &= Resolve(m, "FPDF_CloseDocument", lib.CloseDocument);
    core &= Resolve(m, "FPDF_GetPageCount", lib.GetPageCount);
    core &= Resolve(m, "FPDF_LoadPage", lib.LoadPage);
    core &= Resolve(m, "FPDF_ClosePage", lib.ClosePage);
    core &= Resolve(m, "FPDFText_LoadPage", lib.TextLoadPage);
    core &= Resolve(m, "FPDFText_ClosePage", lib.TextClosePage);
    core &= Resolve(m, "FPDFText_CountChars", lib.TextCountChars);
    core &= Resolve(m, "FPDFText_GetText", lib.TextGetText);
    bool render = true;
    render &= Resolve(m, "FPDF_GetPageWidth", lib.GetPageWidth);
    render &= Resolve(m, "FPDF_GetPageHeight", lib.GetPageHeight);
    render &= Resolve(m, "FPDFBitmap_Create", lib.BitmapCreate);
    render &= Resolve(m, "FPDFBitmap_FillRect", lib.BitmapFillRect);
    render &= Resolve(m, "FPDF_RenderPageBitmap", lib.RenderPageBitmap);
    render &= Resolve(m, "FPDFBitmap_GetBuffer", lib.BitmapGetBuffer);
    render &= Resolve(m, "FPDFBitmap_GetStride", lib.BitmapGetStride);
    render &= Resolve(m, "FPDFBitmap_Destroy", lib.BitmapDestroy);
    bool annots = true;
    annots &= Resolve(m, "FPDFPage_GetAnnotCount", lib.GetAnnotCount);
    annots &= Resolve(m, "FPDFPage_GetAnnot", lib.GetAnnot);
    annots &= Resolve(m, "FPDFPage_CloseAnnot", lib.CloseAnnot);
    annots &= Resolve(m, "FPDFAnnot_GetSubtype", lib.AnnotGetSubtype);
    bool forms = true;
    forms &= Resolve(m, "FPDFDOC_InitFormFillEnvironment", lib.InitFormFill);
    forms &= Resolve(m, "FPDFDOC_ExitFormFillEnvironment", lib.ExitFormFill);
    forms &= Resolve(m, "FORM_OnAfterLoadPage", lib.OnAfterLoadPage);
    forms &= Resolve(m, "FORM_OnBeforeClosePage", lib.OnBeforeClosePage);
    forms &= Resolve(m, "FPDF_FFLDraw", lib.FFLDraw);
    Resolve(m, "FPDF_GetPageSizeByIndex", lib.GetPageSizeByIndex);
    Resolve(m, "FPDF_DestroyLibrary", lib.DestroyLibrary);

    // Without the core group the module is closed and the table cleared, but attempted stays set,
    // so no later call tries again.
    if (!core) {
        dlclose(m);
        ForgetEntryPoints(lib);
        return false;
    }
    lib.can_render = render;
    lib.has_annotations = annots;
    lib.has_forms = forms;
    // The name of the file that really came in (the system search may find it anywhere).
    Dl_info info{};
    // Asking the loader where InitLibrary lives gives the real file even when the bare-name search
    // found it elsewhere.
    if (dladdr(reinterpret_cast<void*>(lib.InitLibrary), &info) != 0 && info.dli_fname != nullptr)
        tried = info.dli_fname;
    lib.library = FromOsPath(tried);
    // Called once per load and only after the core group resolved.
    lib.InitLibrary();
    lib.usable = true;
    return true;
}

bool PdfiumAvailable() {
    // Loading alone is not enough; the rendering group must also be present.
    return PdfiumLoad() && g_pdfium.can_render;
}

PdfiumCapabilities PdfiumState() {
    const PdfiumLibrary& lib = g_pdfium;
    return {lib.attempted,       lib.usable,    lib.can_render,
            lib.has_annotations, lib.has_forms, lib.library};
}

void PdfiumUnload() {
    Unload(false);
}

namespace {
// Zero disables the limit; a positive value makes RenderPage refuse that page number and every
// later one.
std::atomic<int> g_refuse_from{0};
}  // namespace

void PdfiumRefusePagesFromForTests(int first_refused_page) {
    g_refuse_from = first_refused_page;
}

void PdfiumResetForTests() {
    Unload(true);
    // Clearing the whole table, attempted included, lets the next PdfiumLoad search and initialise
    // afresh.
    g_pdfium = PdfiumLibrary{};
}

// --- document ----------------------------------------------------------------------------

TPdfiumDocument::~TPdfiumDocument() {
    Close();
}

std::int32_t TPdfiumDocument::Loads() {
    return g_loads.load();
}

std::int32_t TPdfiumDocument::OpenNow() {
    return g_open_now.load();
}

std::int32_t TPdfiumDocument::Reparses() {
    return g_reparses.load();
}

bool TPdfiumDocument::Open(StringView file_name) {
    // An open document with the same name, compared as ASCII text without case, is reused without
    // rereading the file.
    if (FDoc != nullptr && SameTextAscii(FFileName, file_name)) return true;
    Close();
    if (!PdfiumAvailable()) return false;
    // The bytes stay in FData for as long as FDoc exists, because the document is loaded from that
    // memory and Reparse loads from it again.
    if (!ReadWholeFile(file_name, FData, kMaxDocumentSize) || FData.empty()) return false;
    FDoc = g_pdfium.LoadMemDocument(FData.data(), static_cast<int>(FData.size()), nullptr);
    if (FDoc == nullptr) {
        // Swapping with an empty buffer releases the memory, which clear alone would keep.
        Bytes().swap(FData);
        return false;
    }
    ++g_loads;
    ++g_open_now;
    FFileName.assign(file_name);
    // A negative count from the library is taken as zero pages, so every page check then fails.
    FPageCount = std::max(0, g_pdfium.GetPageCount(static_cast<pdfium_abi::Document*>(FDoc)));
    return true;
}

void TPdfiumDocument::Close() {
    // FDoc is cleared before the library call, so the object reads as closed whatever
    // CloseDocument does.
    void* doc = FDoc;
    FDoc = nullptr;
    if (doc != nullptr) {
        --g_open_now;
        // After the library has gone at stop, the handle simply goes with it.
        if (g_pdfium.CloseDocument != nullptr)
            g_pdfium.CloseDocument(static_cast<pdfium_abi::Document*>(doc));
    }
    Bytes().swap(FData);
    FFileName.clear();
    FPageCount = 0;
    FFormSeen = false;
}

bool TPdfiumDocument::Reparse() {
    // Reloads the same bytes under a new handle; g_open_now is unchanged on success since one
    // document stays open.
    FFormSeen = false;
    if (FDoc != nullptr && g_pdfium.CloseDocument != nullptr)
        g_pdfium.CloseDocument(static_cast<pdfium_abi::Document*>(FDoc));
    FDoc = g_pdfium.LoadMemDocument != nullptr
               ? g_pdfium.LoadMemDocument(FData.data(), static_cast<int>(FData.size()), nullptr)
               : nullptr;
    if (FDoc != nullptr) {
        ++g_reparses;
        return true;
    }
    // On failure the object ends as if closed: FDoc is already null from the failed load, so the
    // count drops here instead of in Close.
    --g_open_now;
    Bytes().swap(FData);
    FFileName.clear();
    FPageCount = 0;
    return false;
}

// Returns zero when the annotation group is missing or the page has none; otherwise returns the
// annotation render flag. form_out is written only when a widget annotation is found, and then
// holds the new form environment, or null if none could be created.
int TPdfiumDocument::AnnotationFlags(void* page_handle, void*& form_out) {
    const PdfiumLibrary& lib = g_pdfium;
    auto* page = static_cast<pdfium_abi::Page*>(page_handle);
    if (!lib.has_annotations) return 0;
    const int count = lib.GetAnnotCount(page);
    if (count <= 0) return 0;
    const int flags = pdfium_abi::kRenderAnnotations;
    if (!lib.has_forms) return flags;
    bool widget = false;
    // Stops at the first widget; every annotation opened is closed before the next.
    for (int i = 0; i < count && !widget; ++i) {
        pdfium_abi::Annotation* annot = lib.GetAnnot(page, i);
        if (annot == nullptr) continue;
        widget = lib.AnnotGetSubtype(annot) == pdfium_abi::kAnnotWidget;
        lib.CloseAnnot(annot);
    }
    if (!widget) return flags;
    auto* doc = static_cast<pdfium_abi::Document*>(FDoc);
    // A zeroed buffer of the library's info size whose first four bytes carry the version number.
    alignas(8) std::array<std::uint8_t, pdfium_abi::kFormFillInfoSize> info{};
    pdfium_abi::FormEnv* form = nullptr;
    // Version 2 is tried first and version 1 only if the library refuses it.
    for (const std::int32_t version : {2, 1}) {
        std::memcpy(info.data(), &version, sizeof version);
        form = lib.InitFormFill(doc, info.data());
        if (form != nullptr) break;
    }
    if (form != nullptr) lib.OnAfterLoadPage(page, form);
    form_out = form;
    return flags;
}

// Page numbers are 1-based here and passed to the library 0-based. bmp is cleared first, so it is
// non-null only on a true return.
bool TPdfiumDocument::RenderPage(int page, int dpi, std::unique_ptr<Bitmap>& bmp,
                                 bool with_annots) {
    bmp.reset();
    const PdfiumLibrary& lib = g_pdfium;
    if (FDoc == nullptr || page < 1 || page > FPageCount || !lib.can_render) return false;
    // Test hook: with refuse set to 3, pages 3 and up fail as if rendering had failed.
    if (const int refuse = g_refuse_from.load(); refuse > 0 && page >= refuse) return false;
    // A render that set up a form environment marks the document, and the next render starts from
    // a fresh load of the same bytes.
    if (FFormSeen && !Reparse()) return false;
    if (dpi < 1) dpi = 150;

    RenderHandles h;
    h.page = lib.LoadPage(static_cast<pdfium_abi::Document*>(FDoc), page - 1);
    if (h.page == nullptr) return false;
    const double width_pt = lib.GetPageWidth(h.page);
    const double height_pt = lib.GetPageHeight(h.page);
    if (!(width_pt > 0) || !(height_pt > 0)) return false;
    // Points are 1/72 inch: a 612 by 792 pt page at the default 150 dpi gives 1275 by 1650 pixels.
    const double px_w = RoundHalfEven(width_pt * dpi / 72);
    const double px_h = RoundHalfEven(dpi * height_pt / 72);
    // The width limit keeps w * 4, the row size computed below, within int; the negated
    // comparisons also reject NaN.
    if (!(px_w >= 1) || !(px_h >= 1) || px_w > INT_MAX / 4 || px_h > INT_MAX) return false;
    const int w = static_cast<int>(px_w);
    const int ht = static_cast<int>(px_h);

    h.bitmap = lib.BitmapCreate(w, ht, 1);
    if (h.bitmap == nullptr) return false;
    // The whole bitmap is filled with one colour first, so areas the page does not paint get a
    // defined value.
    lib.BitmapFillRect(h.bitmap, 0, 0, w, ht, 0xFFFFFFFF);

    void* form = nullptr;
    const int flags = with_annots ? AnnotationFlags(h.page, form) : 0;
    h.form = static_cast<pdfium_abi::FormEnv*>(form);
    lib.RenderPageBitmap(h.bitmap, h.page, 0, 0, w, ht, 0, flags);
    // Form fields are drawn in a second pass over the same bitmap, with the same flags.
    if (h.form != nullptr) lib.FFLDraw(h.form, h.bitmap, h.page, 0, 0, w, ht, 0, flags);

    const auto* buffer = static_cast<const std::uint8_t*>(lib.BitmapGetBuffer(h.bitmap));
    const int stride = lib.BitmapGetStride(h.bitmap);
    // The library's stride may exceed w * 4; the copy reads each row at that stride and writes
    // rows packed tightly.
    if (buffer != nullptr && stride >= w * 4) {
        try {
            auto out = std::make_unique<Bitmap>();
            out->width = w;
            out->height = ht;
            out->stride = w * 4;
            // Allocation failures here throw bad_alloc, caught below so the call just returns
            // false.
            out->pixels.resize(static_cast<std::size_t>(out->stride) * ht);
            out->dpi_x = out->dpi_y = dpi;
            out->source_bits_per_pixel = 24;
            // Blue, green and red come over; the alpha byte does not, the picture is opaque.
            for (int y = 0; y < ht; ++y) {
                const std::uint8_t* src = buffer + static_cast<std::size_t>(y) * stride;
                std::uint8_t* dst = out->row(y);
                for (int x = 0; x < w; ++x, src += 4, dst += 4) {
                    std::uint32_t px;
                    std::memcpy(&px, src, 4);
                    // Sets the top byte of each pixel read as a 32-bit value, which on a
                    // little-endian host is the fourth byte in memory.
                    px |= 0xFF000000u;
                    std::memcpy(dst, &px, 4);
                }
            }
            bmp = std::move(out);
        } catch (const std::bad_alloc&) {
            bmp.reset();
        }
    }
    // Set even when the copy failed, since the document was still touched by a form environment.
    if (h.form != nullptr) FFormSeen = true;
    return bmp != nullptr;
}

bool TPdfiumDocument::PageSizePt(int page, double& width_pt, double& height_pt) const {
    width_pt = height_pt = 0;
    // Needs the optional size entry point; both outputs stay zero on any refusal.
    if (FDoc == nullptr || page < 1 || page > FPageCount || g_pdfium.GetPageSizeByIndex == nullptr)
        return false;
    const int ok = g_pdfium.GetPageSizeByIndex(static_cast<pdfium_abi::Document*>(FDoc), page - 1,
                                               &width_pt, &height_pt);
    return ok != 0 && width_pt > 0 && height_pt > 0;
}

// --- routines ------------------------------------------------------------------------------

bool PdfiumPageToImageFile(TPdfiumDocument* document, int page, int dpi, StringView out_file,
                           ImageFileFormat kind) {
    // Any failure path deletes out_file, so a half-written or stale file is not left behind.
    if (document == nullptr) {
        DeleteFileQuietly(out_file);
        return false;
    }
    bool result = false;
    try {
        std::unique_ptr<Bitmap> bmp;
        // Only these four formats are rendered; any other kind fails at once.
        const bool known = kind == ImageFileFormat::Bmp || kind == ImageFileFormat::Jpeg ||
                           kind == ImageFileFormat::Png || kind == ImageFileFormat::Gif;
        if (known && document->RenderPage(page, dpi, bmp, true)) {
            ImageWriteOptions options;
            options.dpi_x = options.dpi_y = bmp->dpi_x;
            options.jpeg_quality = 75;
            SaveImageFile(*bmp, out_file, kind, options);
            result = true;
        }
    } catch (const EAbort&) {
        // Abort is passed on to the caller, but only after the file is gone.
        DeleteFileQuietly(out_file);
        throw;
    } catch (...) {
        result = false;
    }
    if (!result) DeleteFileQuietly(out_file);
    return result;
}

// Writes one file per page from first_page to last_page and either keeps them all or deletes them
// all. On success a caller's document stays open; on failure it is closed.
bool PdfiumPagesToFiles(StringView file_name, int dpi, int first_page, TPdfiumDocument* document,
                        int& refused_page, StringView base_name, int format_code, int last_page) {
    refused_page = 0;
    ImageFileFormat kind;
    switch (format_code) {
        case kRenderBmp:
            kind = ImageFileFormat::Bmp;
            break;
        case kRenderJpeg:
            kind = ImageFileFormat::Jpeg;
            break;
        case kRenderPng:
            kind = ImageFileFormat::Png;
            break;
        case kRenderGif:
            kind = ImageFileFormat::Gif;
            break;
        default:
            return false;
    }
    // Both early returns leave refused_page at zero and touch no file.
    if (last_page < first_page) return false;
    String stem, ext;
    SplitExtension(base_name, stem, ext);

    std::unique_ptr<TPdfiumDocument> owned;
    TPdfiumDocument* doc = document;
    // With no document supplied, a temporary one is made and closed when this function returns.
    if (doc == nullptr) doc = (owned = std::make_unique<TPdfiumDocument>()).get();
    std::vector<String> written;
    int last_written = 0;
    const auto undo = [&] {
        // Pages 1 to 5 asked, 1 to 3 written, page 4 fails: refused_page is 4; if nothing was
        // written it is first_page.
        refused_page = last_written > 0 ? last_written + 1 : first_page;
        for (const String& name : written)
            DeleteFileQuietly(name);
        doc->Close();
    };
    try {
        if (doc->Open(file_name)) {
            for (int page = first_page; page <= last_page; ++page) {
                // Base name "out/scan.png" and page 3 give "out/scan3.png".
                String name = stem + IntToStr(page) + ext;
                if (!PdfiumPageToImageFile(doc, page, dpi, name, kind)) break;
                written.push_back(std::move(name));
                last_written = page;
            }
            // Reached with every page written only if no page failed, since the loop breaks at the
            // first failure.
            if (last_written == last_page) return true;
        }
    } catch (const EAbort&) {
        undo();
        throw;
    } catch (...) {
    }
    undo();
    return false;
}

// Builds the TIFF under a work name and renames it over dest_file only when every page went in.
// Bilevel output thresholds each page at 128 and uses 1 bit with CCITT G4; otherwise 24 bits with
// LZW.
bool PdfiumPagesToTiff(StringView file_name, int dpi, int first_page, TPdfiumDocument* document,
                       int& refused_page, StringView dest_file, bool bilevel, int last_page) {
    refused_page = 0;
    if (last_page < first_page) return false;
    // Removed first, so a leftover work file from an earlier run is never appended to.
    const String work = String(dest_file) + u".pdfium~";
    DeleteFileQuietly(work);

    std::unique_ptr<TPdfiumDocument> owned;
    TPdfiumDocument* doc = document;
    if (doc == nullptr) doc = (owned = std::make_unique<TPdfiumDocument>()).get();
    int page = first_page;
    const auto undo = [&] {
        // The clamp covers a failed rename after all pages were added, when page has already
        // passed last_page.
        refused_page = std::min(page, last_page);
        DeleteFileQuietly(work);
        doc->Close();
    };
    try {
        if (doc->Open(file_name)) {
            std::unique_ptr<TiffFileWriter> writer;
            ImageWriteOptions options;
            options.bits_per_pixel = bilevel ? 1 : 24;
            options.tiff_compression = bilevel ? TiffCompression::CcittG4 : TiffCompression::Lzw;
            for (; page <= last_page; ++page) {
                std::unique_ptr<Bitmap> bmp;
                if (!doc->RenderPage(page, dpi, bmp, true)) break;
                if (bilevel) ConvertToBlackAndWhite(*bmp, 128);
                options.dpi_x = options.dpi_y = bmp->dpi_x;
                // The first page creates the work file, the others follow it.
                if (!writer) writer = std::make_unique<TiffFileWriter>(work, false);
                writer->AddPage(*bmp, options);
            }
            // Reaching here with page past last_page means at least one page was added, so writer
            // exists.
            if (page > last_page) {
                writer->Finish();
                writer.reset();
                if (std::rename(OsPath(work).c_str(), OsPath(dest_file).c_str()) == 0) return true;
            }
        }
    } catch (const EAbort&) {
        undo();
        throw;
    } catch (...) {
    }
    undo();
    return false;
}

// Renders one page into BMP bytes. A caller's document that is already open on the same file is
// reused, and on any failure it is closed and the stream left empty.
bool PdfiumPageToStream(StringView file_name, TPdfiumDocument* document, int page, Bytes& stream,
                        int dpi) {
    stream.clear();
    if (document == nullptr) return false;
    try {
        std::unique_ptr<Bitmap> bmp;
        if (document->Open(file_name) && document->RenderPage(page, dpi, bmp, true))
            stream = EncodeImage(*bmp, ImageFileFormat::Bmp);
        if (!stream.empty()) return true;
    } catch (const EAbort&) {
        stream.clear();
        document->Close();
        throw;
    } catch (...) {
    }
    stream.clear();
    // Closing on failure makes the next call reread the file rather than reuse a document that
    // could not render.
    document->Close();
    return false;
}

}  // namespace tolvrek
