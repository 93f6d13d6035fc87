// PDF to pictures: Convert_PDF_to_Image turns a PDF into one picture file or a
// numbered series in the format the destination names (the kit's raster and vector
// outputs, a multi-page TIFF, or anything the imaging layer writes), choosing PDFium
// for documents with shading patterns and capping the resolution to a pixel budget.
// MakeEmptyPDF writes the one-page notice PDF of the empty-result writers.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/sys/text.h"

namespace tolvrek {

class TxPDF;
class TPdfiumDocument;

inline constexpr std::int64_t kPagePixelBudget = 40000000;
// The DPI of every multi-page TIFF written by the conversion.
inline constexpr int kTiffConversionDpi = 150;

// Extensions the kit renders itself, and further ones a host's format hint may name.
inline constexpr StringView kKitImageExts[] = {u".bmp", u".jpg", u".jpeg", u".jpe", u".jfif",
                                               u".jif", u".png", u".gif",  u".tif", u".tiff",
                                               u".emf", u".wmf", u".eps"};
inline constexpr StringView kHintImageExts[] = {u".ico", u".tga", u".pcx", u".psd",  u".wbmp",
                                                u".ppm", u".j2k", u".jp2", u".dicom"};

// --- the calling thread's conversion hooks (set by a host; nothing here sets them) ---
// The host's idea of the output: a destination file name and an image format name
// such as "PNG", "JPG2000" or "PXM".
void SetThreadOutputHint(StringView file_name, StringView format_name);
void ClearThreadOutputHint();
// Called with each output file that a conversion wrote or rewrote.
using TFileWrittenHook = std::function<void(StringView file_name)>;
TFileWrittenHook SetThreadFileWrittenHook(TFileWrittenHook hook);

// Renders source_pdf into dest_file (numbered files for several pages). max_pages of
// 0 or less takes every page. True when the pictures were written.
bool Convert_PDF_to_Image(StringView source_pdf, StringView dest_file, bool delete_source,
                          int max_pages, int dpi);

// A one-page PDF carrying text (centred, or wrapped and sized to fit) and the logo
// "LogoSite.bmp" from the program folder when there is one. An existing file_name is
// drawn on (with append on a new page). Raises EFCreateError when it cannot be saved.
void MakeEmptyPDF(StringView file_name, StringView text, bool append, StringView font_name);

// The DPI at which the largest page stays within max_pixels.
int CapDpiToPixelBudget(TxPDF& pdf, int dpi, std::int64_t max_pixels);
// ext, or the extension a thread's output hint names for dest_file when ext is ".".
String ResolveImageExt(StringView dest_file, StringView ext);
bool CanWriteImageExt(StringView ext);

// Converts one picture file with the imaging library into the format that the
// target's extension (else default_ext) names. False, with no target left, when the
// format cannot be written, a file cannot be opened, read or written, or the written
// file is empty or of another type; a picture that cannot be decoded or encoded
// raises its error (the target is removed first).
bool ConvertImageFileByPack(StringView source_image, StringView target_file,
                            StringView default_ext);

// Pages first_page..last_page through a BMP each, converted to base_name's numbered
// files (base name without extension + page + its extension) with target_ext as the
// format when base_name has none. On a failure every file written is deleted.
bool PdfiumPagesToFormat(StringView source_pdf, TPdfiumDocument* document, int dpi,
                         int& refused_page, StringView target_ext, StringView base_name,
                         int last_page, int first_page);
bool RenderPagesViaBitmap(TxPDF& pdf, int dpi, int first_page, StringView target_ext,
                          StringView base_name, int last_page);

// Lines the text takes when wrapped into width at the PDF's font and size.
int CountWrappedLines(TxPDF& pdf, StringView text, double width);

}  // namespace tolvrek
