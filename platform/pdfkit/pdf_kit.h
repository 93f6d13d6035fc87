// The PDF kit: a library of PDF operations in the style of a closed PDF component
// kit, over qpdf (document model), poppler (raster and vector rendering), cairo and
// pango (new content) and the imaging layer (picture files, multi-page TIFF).
//
// Conventions, as the kit's callers expect them:
// - Operations return the kit's integers: 1 is success, 0 failure, unless said
//   otherwise. A failure sets LastErrorCode() (codes below); success leaves it alone.
// - The kit holds several documents, each with an ID (1, 2, ...). Exactly one is
//   selected; a fresh kit holds one new document of one blank A4 page. Within the
//   selected document one page is selected (1-based).
// - Coordinates are the kit's: measurement units (points unless changed) and an
//   origin corner (SetOrigin). Page sizes are the unrotated media/crop box sizes.
// - Strings are UTF-16; file names are paths.
// - Input buffers are Bytes (the kit's sources also build as C++17, which qpdf's
//   headers need under clang).
// - A kit object belongs to one thread at a time. Rendering may use a second thread
//   internally.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/imaging/bitmap.h"
#include "platform/sys/text.h"

class QPDF;
class QPDFObjectHandle;

namespace tolvrek {

// The kit's last-error codes.
enum PdfKitError : int {
    kPdfErrNone = 0,
    kPdfErrCannotOpenInput = 401,   // "Could not open input file"
    kPdfErrOutputExists = 402,      // "Output file already exists and could not be deleted"
    kPdfErrCannotOpenOutput = 403,  // "Could not open output file"
    kPdfErrInvalidPassword = 404,   // "Invalid password"
    kPdfErrDamaged = 409,           // "Invalid file structure, file is damaged"
    kPdfErrFileNotFound = 411,      // "File not found"
    kPdfErrInvalidPageRange = 412,  // "Invalid page range list"
    kPdfErrInvalidHandle = 501,     // "The specified FileHandle was invalid"
    kPdfErrInvalidDocument = 601,   // no such document ID
    kPdfErrInvalidPage = 602,       // page number outside the document
    kPdfErrInvalidArgument = 603,   // other argument out of range
    kPdfErrRenderFailed = 604,      // the renderer could not draw the page
    kPdfErrLibraryMissing = 605,    // a library the kit opens on first use cannot be loaded
};

// Render format codes (the Options of the Render* calls).
enum PdfRenderFormat : int {
    kRenderBmp = 0,
    kRenderJpeg = 1,
    kRenderWmf = 2,
    kRenderEmf = 3,
    kRenderEps = 4,
    kRenderPng = 5,
    kRenderGif = 6,
    kRenderEmfPlus = 8,
};

// Page boxes for GetPageBox / SetPageBox.
enum PdfPageBox : int { kBoxMedia = 1, kBoxCrop = 2, kBoxBleed = 3, kBoxTrim = 4, kBoxArt = 5 };
// Dimensions for GetPageBox.
enum PdfBoxDimension : int {
    kDimLeft = 0,
    kDimTop = 1,
    kDimWidth = 2,
    kDimHeight = 3,
    kDimRight = 4,
    kDimBottom = 5
};
// Information keys for GetInformation / SetInformation.
enum PdfInfoKey : int {
    kInfoVersion = 0,
    kInfoAuthor = 1,
    kInfoTitle = 2,
    kInfoSubject = 3,
    kInfoKeywords = 4,
    kInfoCreator = 5,
    kInfoProducer = 6,
    kInfoCreationDate = 7,
    kInfoModDate = 8
};
// Origins for SetOrigin: the media box corner kit coordinates are measured from (x to
// the right from a left corner, to the left from a right one; y likewise from the
// bottom or the top).
enum PdfOrigin : int {
    kOriginLowerLeft = 0,  // PDF's own user space
    kOriginUpperLeft = 1,
    kOriginUpperRight = 2,
    kOriginLowerRight = 3
};
// NormalizePage option bit: also move the page's annotations with its content.
inline constexpr int kNormalizeMoveAnnotations = 0x100;

class PdfKit {
  public:
    PdfKit();
    virtual ~PdfKit();
    PdfKit(const PdfKit&) = delete;
    PdfKit& operator=(const PdfKit&) = delete;

    int LastErrorCode() const { return last_error_; }
    // With kPdfErrLibraryMissing: the library and the loader's reason.
    const std::string& MissingLibrary() const { return missing_library_; }

    // --- documents -------------------------------------------------------------
    // Loads a PDF as a new document and selects it (page 1 selected). An
    // encrypted file needs its user or owner password: 404 without it. A file
    // that is not a PDF, or too damaged to repair, gives 409; a missing one 411.
    int LoadFromFile(StringView file_name, StringView password);
    int LoadFromStream(const Bytes& data, StringView password);
    int SelectedDocument() const;
    int SelectDocument(int document_id);
    // A new document with one blank page (A4 unless SetPageDimensions changes it),
    // selected; returns its ID.
    int NewDocument();
    // Removes a document; when it was selected, the first remaining one becomes
    // selected (a new one is made when none remains).
    int RemoveDocument(int document_id);
    int DocumentCount() const;

    // Direct access: a document opened for reading outside the selection list;
    // returns a handle (0 on failure) that DACloseFile releases.
    int DAOpenFile(StringView file_name, StringView password);
    int DAOpenFileReadOnly(StringView file_name, StringView password);
    int DAOpenFromStream(const Bytes& data, StringView password);
    int DACloseFile(int handle);
    int DAGetPageCount(int handle);

    // Appends pages of another document to the selected one, by a range list such
    // as "1-3,7,9-" ("-" alone: every page). Annotations, form fields and their
    // widgets go with the pages. 412 for a bad list.
    int CopyPageRanges(int source_document_id, StringView range_list);
    // Deletes page_count pages from start_page; returns the pages left (0 on
    // failure; a document always keeps at least one page).
    int DeletePages(int start_page, int page_count);

    // --- pages ---------------------------------------------------------------
    int PageCount() const;
    int SelectPage(int page_number);
    int SelectedPage() const { return selected_page_; }
    // Adds a blank page the size of the selected one after the last page and
    // selects it; returns its number.
    int NewPage();
    double PageWidth() const;  // crop box width, else media box width
    double PageHeight() const;
    // Sets the media box of the selected page to (0, 0, width, height) and drops
    // its other boxes.
    int SetPageDimensions(double width, double height);
    // A PdfOrigin: the corner of the media box that kit coordinates start from.
    int GetOrigin() const { return origin_; }
    int SetOrigin(int origin);
    // 0 points, 1 millimetres, 2 inches.
    int SetMeasurementUnits(int units);
    int GetMeasurementUnits() const { return units_; }
    // Kit units per PDF point (1 for points).
    double MeasurementScale() const;
    double GetPageBox(int box_type, int dimension) const;
    int SetPageBox(int box_type, double left, double top, double width, double height);
    int PageRotation() const;
    int RotatePage(int degrees);  // multiples of 90
    // Moves the page content so that the crop box starts at (0, 0) and makes every
    // box equal to it. With kNormalizeMoveAnnotations the annotation rectangles
    // (and their points) move too. Returns 1, or 0 when nothing could be done.
    int NormalizePage(int options);

    // --- document information -----------------------------------------------
    String GetInformation(int key) const;
    // Key 0 sets the version ("1.4"); others write the info dictionary.
    int SetInformation(int key, StringView value);
    // 2, 201, 202, 301, 302, 303 are accepted and remembered (written as the
    // version the mode needs); the file is not made conformant.
    int SetPDFAMode(int mode);
    int GetPDFAMode() const { return pdfa_mode_; }

    // --- outlines ------------------------------------------------------------
    // Outline IDs are valid until the document changes its outline tree.
    int GetFirstOutline();
    int GetFirstChildOutline(int outline_id);
    int GetNextOutline(int outline_id);
    int GetOutlineCount();
    String OutlineTitle(int outline_id);
    // Page number of the outline's destination; 0 when it has none in this document.
    int GetOutlinePage(int outline_id);
    // An /XYZ destination: 1 and the values (in kit units and origin), 0 otherwise.
    struct OutlineXYZ {
        int page = 0;
        bool left_is_null = true;
        bool top_is_null = true;
        bool zoom_is_null = true;
        double left = 0, top = 0, zoom = 0;
    };
    int GetOutlineDestinationXYZ(int outline_id, OutlineXYZ& dest);
    // A new outline under parent (0: top level), pointing at page with /XYZ null
    // position null; returns its ID.
    int NewOutline(int parent_id, StringView title, int dest_page, double dest_position);
    int SetOutlineDestinationXYZ(int outline_id, const OutlineXYZ& dest);

    // --- raw objects and forms (for services that edit what the kit does not) ---
    // The selected document's qpdf object model and the selected page dictionary.
    // Indirect references resolve through the handle. Callers that change form
    // fields through these call ReloadFormFields afterwards.
    QPDF& SelectedQPDF();
    QPDFObjectHandle SelectedPageObject();
    // Re-reads the form fields and regenerates their appearances.
    int ReloadFormFields();
    int FormFieldCount();
    String GetFormFieldTitle(int index);  // 1-based, full dotted name
    String GetFormFieldValue(int index);
    int SetFormFieldValue(int index, StringView value);

    // --- drawing on the selected page ---------------------------------------
    // Standard fonts 0..13: Courier (0-3), Helvetica (4-7), Times (8-11), Symbol
    // (12), ZapfDingbats (13), each regular, bold, bold oblique, oblique. They are
    // drawn with their metric-compatible system faces, embedded. Returns the font
    // ID (selected), 0 on failure.
    int AddStandardFont(int standard_font_id);
    // A TrueType face installed on the system, by family name (fontconfig); 0 when
    // no face of that family is installed. Embed 1 embeds (subset).
    int AddTrueTypeFont(StringView font_name, int embed);
    int SelectFont(int font_id);
    String FontName() const;
    int SetTextSize(double size);
    double GetTextSize() const { return text_size_; }
    // 0 left, 1 centred, 2 right.
    int SetTextAlign(int align);
    int SetTextColor(double red, double green, double blue);
    // One line; (x, y) is the baseline anchor (left, centre or right end by the
    // alignment). Returns 1.
    int DrawText(double x, double y, StringView text);
    // Word-wrapped into width, first baseline at y. Returns the lines drawn.
    int DrawWrappedText(double x, double y, double width, StringView text);
    // Advance width of the text in the selected font and size, in kit units.
    double GetTextWidth(StringView text);

    // Pictures: an image ID (1, 2, ...), selected; 0 on failure.
    int AddImageFromFile(StringView file_name, int options);
    int AddImageFromStream(const Bytes& data, int options);
    // An EMF or WMF that carries a bitmap (as the kit's render writes them); the
    // image's size is the metafile frame in points.
    int ImportEMFFromStream(const Bytes& data, int font_options, int general_options);
    int SelectImage(int image_id);
    double ImageWidth() const;  // pixels; metafiles: points
    double ImageHeight() const;
    // Draws the selected image with its top-left corner at (left, top).
    int DrawImage(double left, double top, double width, double height);
    // 1: pictures added later are Flate-compressed (JPEG stays JPEG).
    int CompressImages(int compress);

    // --- rendering -------------------------------------------------------------
    // Options are PdfRenderFormat codes. 1 success, 0 failure, 2 the output file
    // could not be created. Annotations are drawn.
    int RenderPageToFile(double dpi, int page, int options, StringView file_name);
    int RenderPageToStream(double dpi, int page, int options, Bytes& out);
    // Pages StartPage..EndPage to numbered files: "%p" in the name is replaced by
    // the page number, otherwise the number goes before the extension
    // (report.png -> report1.png). Raster pages are drawn on both cores.
    int RenderDocumentToFile(double dpi, int start_page, int end_page, int options,
                             StringView file_name);
    // The page as a 32-bit picture (white background); 1 or 0.
    int RenderPageToBitmap(double dpi, int page, Bitmap& out);
    // Pages of a range list into one TIFF. image_options: 0 colour (24-bit, LZW
    // with predictor), 1 black and white (CCITT G4), 2 grey (8-bit, LZW).
    // output_options: 0 writes a new file, 1 appends to an existing one.
    int RenderAsMultipageTIFFToFile(double dpi, StringView page_ranges, int image_options,
                                    int output_options, StringView file_name);

    // --- saving ----------------------------------------------------------------
    // Writes the selected document (unencrypted, new content included); the file
    // is replaced only when the whole document was written.
    int SaveToFile(StringView file_name);
    int SaveToStream(Bytes& out);

    // The kit's own records (defined in its source files).
    struct Document;
    struct Font;
    struct Image;

  private:
    Document* Selected() const;
    Document* Find(int id) const;
    int Fail(int code);
    // kPdfErrLibraryMissing with the reason; 0.
    int FailMissing(const std::string& reason);
    // What an entry point returns when qpdf, poppler or the imaging layer raised in
    // it: the document is damaged (409) as far as the caller can tell. Called from a
    // catch-all handler; a cancellation passes on.
    template <class T>
    T Broken(T fallback) const;
    int AddDocument(std::unique_ptr<Document> doc);
    int Load(std::unique_ptr<Document>& doc, const Bytes& data, StringView password);
    double ToUnits(double points) const;
    double ToPoints(double units) const;
    bool MirrorsX() const;
    bool MirrorsY() const;
    double Mirrored(bool y_axis, double points) const;
    double ToPdfY(double kit_y) const;
    double FromPdfY(double pdf_y) const;
    double ToPdfX(double kit_x) const;
    double FromPdfX(double pdf_x) const;
    int DrawTextLayout(double x, double y, double width, StringView text, bool wrap);
    int AddImage(Image image);
    void Flush(Document& doc);
    int RenderPages(const std::vector<int>& pages, double dpi, int options, StringView pattern);

    std::vector<std::unique_ptr<Document>> documents_;
    std::vector<std::pair<int, std::unique_ptr<Document>>> direct_;
    std::vector<Font> fonts_;
    std::vector<Image> images_;
    int next_document_id_ = 1;
    int next_handle_ = 1;
    int selected_document_ = 0;
    int selected_page_ = 1;
    int selected_font_ = 0;
    int selected_image_ = 0;
    int origin_ = 0;
    int units_ = 0;
    mutable int last_error_ = 0;  // const readers report damage too
    mutable std::string missing_library_;
    int pdfa_mode_ = 0;
    int text_align_ = 0;
    double text_size_ = 12;
    double text_rgb_[3] = {0, 0, 0};
    bool compress_images_ = false;
};

// The range list rule of CopyPageRanges and RenderAsMultipageTIFFToFile: pages in
// list order, repeats kept; empty on a malformed list or a page outside 1..count.
std::vector<int> ParsePdfPageRanges(StringView list, int page_count);

}  // namespace tolvrek
