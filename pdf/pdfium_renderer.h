// The second render engine: a PDFium-ABI library ("PDFium.dll") loaded at run time,
// and the page routines built on it. When the library cannot be found or lacks an
// entry point a group needs, every operation here reports false and the caller
// renders through the PDF kit instead; nothing is raised.
//
// Threads: the loader holds no lock, so its first call (PdfiumLoad or
// PdfiumAvailable) is to happen before several threads render at once. A
// TPdfiumDocument belongs to one thread at a time; its counters are atomic.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/imaging/bitmap.h"
#include "platform/imaging/image_formats.h"
#include "platform/sys/text.h"

namespace tolvrek {

// --- loader ----------------------------------------------------------------------
// Loads "PDFium.dll" once (beside the module holding this code when that is a
// library in another folder, else beside the program, else by the system's search)
// and answers whether the core entry points were found and the library initialised.
// Later calls return the remembered verdict.
bool PdfiumLoad();
// PdfiumLoad and every rendering entry point present.
bool PdfiumAvailable();

// What the loader found, for logs and tests.
struct PdfiumCapabilities {
    bool attempted = false;
    bool usable = false;
    bool can_render = false;
    bool has_annotations = false;
    bool has_forms = false;
    String library;  // the file that was loaded; empty when none
};
PdfiumCapabilities PdfiumState();

// The stop duty: destroys the library and unloads it when it is usable and this code
// runs in the program itself (inside a library module it stays loaded). Never raises.
void PdfiumUnload();
// Tests: unloads (as above, wherever the code runs) and forgets the attempt, so that
// the next call loads again.
void PdfiumResetForTests();
// Tests: from this page on (1 and up) every render refuses, as PDFium does with a page
// it cannot draw; 0 (the default) refuses nothing.
void PdfiumRefusePagesFromForTests(int first_refused_page);

// --- one parsed document ------------------------------------------------------------
class TPdfiumDocument {
  public:
    TPdfiumDocument() = default;
    virtual ~TPdfiumDocument();
    TPdfiumDocument(const TPdfiumDocument&) = delete;
    TPdfiumDocument& operator=(const TPdfiumDocument&) = delete;

    // Reads the whole file into memory and parses it from there. Opening the file
    // that is already open (names compared without regard to case) reuses the parse.
    // False when PDFium is not available, the file cannot be read, is empty or is
    // 2^31 bytes or larger, or PDFium refuses it.
    bool Open(StringView file_name);
    void Close();
    bool IsOpen() const { return FDoc != nullptr; }

    // Renders page `page` (from 1) at `dpi` (below 1: 150) onto opaque white. On
    // success `bmp` is a new picture with opaque pixels that is written with 24 bits
    // per pixel; on failure it is empty. With `with_annots`, annotations are drawn
    // and, on a page holding a widget, the form fields through a form-fill
    // environment; the next render then parses the document again first.
    virtual bool RenderPage(int page, int dpi, std::unique_ptr<Bitmap>& bmp, bool with_annots);

    // Page size in points without loading the page; false (and 0, 0) without a
    // document, for a page outside 1..PageCount or when the library lacks the call.
    bool PageSizePt(int page, double& width_pt, double& height_pt) const;

    void* Handle() const { return FDoc; }
    const String& FileName() const { return FFileName; }
    std::int32_t PageCount() const { return FPageCount; }
    bool FormSeen() const { return FFormSeen; }

    // Process-wide counters: documents parsed since the start, documents open now,
    // re-parses after a render that used form fields.
    static std::int32_t Loads();
    static std::int32_t OpenNow();
    static std::int32_t Reparses();

  private:
    bool Reparse();
    int AnnotationFlags(void* page, void*& form);

    String FFileName;
    Bytes FData;  // PDFium parses from this memory; it lives as long as FDoc
    void* FDoc = nullptr;
    std::int32_t FPageCount = 0;
    bool FFormSeen = false;
};

// --- routines over a document -----------------------------------------------------
// Every file name is a full path; every page number counts from 1. A cancellation
// (EAbort) passes through them; any other error becomes a false result.

// One page to one picture file: BMP, JPEG (quality 75), PNG or GIF, resolution DPI.
// False for a null document or any failure, and then `out_file` is deleted.
bool PdfiumPageToImageFile(TPdfiumDocument* document, int page, int dpi, StringView out_file,
                           ImageFileFormat kind);

// Pages first_page..last_page to numbered files: base name page.png gives page1.png,
// page2.png, ... `format_code` is the kit's render format code: 0 BMP, 1 JPEG, 5 PNG,
// 6 GIF; any other code returns false at once and touches nothing. A null document
// makes the call use one of its own; a given one stays the caller's and stays open
// on success. On failure every file written by the call is deleted, the document
// is closed and `refused_page` is the page that failed.
bool PdfiumPagesToFiles(StringView file_name, int dpi, int first_page, TPdfiumDocument* document,
                        int& refused_page, StringView base_name, int format_code, int last_page);

// Pages first_page..last_page into one multi-page TIFF (24-bit LZW, or with
// `bilevel` black and white at threshold 128, CCITT G4), built in the work file
// dest_file + ".pdfium~" and moved onto dest_file when every page is in. On failure
// neither the work file nor a new destination file is left, the document is closed
// and `refused_page` is the page at which the loop stopped.
bool PdfiumPagesToTiff(StringView file_name, int dpi, int first_page, TPdfiumDocument* document,
                       int& refused_page, StringView dest_file, bool bilevel, int last_page);

// One page as a BMP file image in `stream` (emptied first). The document is opened
// on file_name (reused when already open on it); false for a null document, and on
// failure the stream is empty and the document closed.
bool PdfiumPageToStream(StringView file_name, TPdfiumDocument* document, int page, Bytes& stream,
                        int dpi);

}  // namespace tolvrek
