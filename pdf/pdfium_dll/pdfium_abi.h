// The PDFium-ABI entry points as this program uses them, declared here once for both
// sides: the loader (which resolves them by name from "PDFium.dll" and takes their
// types from these declarations) and our own PDFium.dll, which implements them.
//
// Conventions of the ABI: handles are opaque pointers, null on failure; page indices
// count from 0; sizes are in points (1/72 inch) of the page as displayed (its /Rotate
// applied); booleans are ints. Bitmaps are 4 bytes per pixel in the order blue,
// green, red, alpha (x when created without alpha), rows `stride` bytes apart.
#pragma once

#include <cstddef>

namespace pdfium_abi {

struct Document;
struct Page;
struct TextPage;
struct Bitmap;
struct Annotation;
struct FormEnv;

// Render flags.
inline constexpr int kRenderAnnotations = 0x01;       // draw the page's annotations
inline constexpr int kRenderGrayscale = 0x08;         // grey pixels
inline constexpr int kRenderReverseByteOrder = 0x10;  // red, green, blue, alpha
inline constexpr int kRenderPrinting = 0x800;         // as printed: only printable annotations

// Annotation subtypes, in the order of the PDF reference's subtype table.
enum AnnotSubtype : int {
    kAnnotUnknown = 0,
    kAnnotText,
    kAnnotLink,
    kAnnotFreeText,
    kAnnotLine,
    kAnnotSquare,
    kAnnotCircle,
    kAnnotPolygon,
    kAnnotPolyLine,
    kAnnotHighlight,
    kAnnotUnderline,
    kAnnotSquiggly,
    kAnnotStrikeOut,
    kAnnotStamp,
    kAnnotCaret,
    kAnnotInk,
    kAnnotPopup,
    kAnnotFileAttachment,
    kAnnotSound,
    kAnnotMovie,
    kAnnotWidget = 20,
    kAnnotScreen,
    kAnnotPrinterMark,
    kAnnotTrapNet,
    kAnnotWatermark,
    kAnnot3D,
};

// Last-error codes.
enum LastError : unsigned long {
    kErrSuccess = 0,
    kErrUnknown = 1,
    kErrFile = 2,
    kErrFormat = 3,
    kErrPassword = 4,
    kErrSecurity = 5,
    kErrPage = 6,
};

// The form-fill information block the host hands to the form-fill environment: a
// zeroed block whose first 32-bit field is the version (1 or 2). Callbacks that
// follow it are optional and left null by this program.
inline constexpr std::size_t kFormFillInfoSize = 516;

}  // namespace pdfium_abi

extern "C" {

// --- core --------------------------------------------------------------------------
void FPDF_InitLibrary();
void FPDF_DestroyLibrary();
unsigned long FPDF_GetLastError();
// `data` must stay valid until the document is closed; it is not copied.
pdfium_abi::Document* FPDF_LoadMemDocument(const void* data, int size, const char* password);
void FPDF_CloseDocument(pdfium_abi::Document* document);
int FPDF_GetPageCount(pdfium_abi::Document* document);
pdfium_abi::Page* FPDF_LoadPage(pdfium_abi::Document* document, int page_index);
void FPDF_ClosePage(pdfium_abi::Page* page);
pdfium_abi::TextPage* FPDFText_LoadPage(pdfium_abi::Page* page);
void FPDFText_ClosePage(pdfium_abi::TextPage* text_page);
int FPDFText_CountChars(pdfium_abi::TextPage* text_page);
// Writes up to `count` UTF-16 units from `start_index` and a terminating 0 into
// `result` (room for count + 1 units); returns the units written with the 0.
int FPDFText_GetText(pdfium_abi::TextPage* text_page, int start_index, int count,
                     unsigned short* result);

// --- rendering ---------------------------------------------------------------------
double FPDF_GetPageWidth(pdfium_abi::Page* page);
double FPDF_GetPageHeight(pdfium_abi::Page* page);
int FPDF_GetPageSizeByIndex(pdfium_abi::Document* document, int page_index, double* width,
                            double* height);
pdfium_abi::Bitmap* FPDFBitmap_Create(int width, int height, int alpha);
// `color` is 0xAARRGGBB.
int FPDFBitmap_FillRect(pdfium_abi::Bitmap* bitmap, int left, int top, int width, int height,
                        unsigned long color);
// Draws the page into the rectangle (start_x, start_y, size_x, size_y) of the bitmap,
// turned by `rotate` quarter turns clockwise.
void FPDF_RenderPageBitmap(pdfium_abi::Bitmap* bitmap, pdfium_abi::Page* page, int start_x,
                           int start_y, int size_x, int size_y, int rotate, int flags);
void* FPDFBitmap_GetBuffer(pdfium_abi::Bitmap* bitmap);
int FPDFBitmap_GetWidth(pdfium_abi::Bitmap* bitmap);
int FPDFBitmap_GetHeight(pdfium_abi::Bitmap* bitmap);
int FPDFBitmap_GetStride(pdfium_abi::Bitmap* bitmap);
void FPDFBitmap_Destroy(pdfium_abi::Bitmap* bitmap);

// --- annotations -------------------------------------------------------------------
int FPDFPage_GetAnnotCount(pdfium_abi::Page* page);
pdfium_abi::Annotation* FPDFPage_GetAnnot(pdfium_abi::Page* page, int index);
void FPDFPage_CloseAnnot(pdfium_abi::Annotation* annot);
int FPDFAnnot_GetSubtype(pdfium_abi::Annotation* annot);

// --- forms -------------------------------------------------------------------------
// `info` points at a form-fill information block (see kFormFillInfoSize).
pdfium_abi::FormEnv* FPDFDOC_InitFormFillEnvironment(pdfium_abi::Document* document, void* info);
void FPDFDOC_ExitFormFillEnvironment(pdfium_abi::FormEnv* form);
void FORM_OnAfterLoadPage(pdfium_abi::Page* page, pdfium_abi::FormEnv* form);
void FORM_OnBeforeClosePage(pdfium_abi::Page* page, pdfium_abi::FormEnv* form);
// Draws the page's form fields into the bitmap, over what RenderPageBitmap drew.
void FPDF_FFLDraw(pdfium_abi::FormEnv* form, pdfium_abi::Bitmap* bitmap, pdfium_abi::Page* page,
                  int start_x, int start_y, int size_x, int size_y, int rotate, int flags);

}  // extern "C"
