// MakeEmptyResult: when a conversion yields nothing, or is refused, a valid document
// of the target's format holding a notice is left at the target path, the writer
// chosen by the target's extension.
#pragma once

#include "platform/sys/text.h"

#ifndef TOLVREK_EMPTY_RESULT_WRITING
#define TOLVREK_EMPTY_RESULT_WRITING 0
#endif

namespace tolvrek {

// Build option of the library. This program builds it off: MakeEmptyResult only
// records the call for the calling thread and writes nothing.
inline constexpr bool EmptyResultWriting = TOLVREK_EMPTY_RESULT_WRITING != 0;

// With writing on, WriteEmptyResult; with it off, the thread's two slots are set.
// An empty notice becomes "This is empty file" first. File errors of the writers
// that raise pass to the caller.
void MakeEmptyResult(StringView target, StringView notice);

// The dispatch by extension that MakeEmptyResult performs when writing is on.
void WriteEmptyResult(StringView target, StringView notice);

// The calling thread's last MakeEmptyResult call while writing is off (empty until
// the first one).
const String& EmptyResultText();
const String& EmptyResultTarget();

// A real XLS writer a host may supply; nullptr (as in this program) writes plain text.
using TXlsEmptyWriterHook = void (*)(StringView target, StringView notice);
extern TXlsEmptyWriterHook XlsEmptyWriterHook;

// The two PDF services the "pdf" target and the picture targets need: the notice PDF
// and the rendering of a PDF into an image file, called straight in the PDF module
// below this one. Tests may stand others in; an empty entry means the module's own.
using TMakeEmptyPdf = void (*)(StringView file_name, StringView text, bool append,
                               StringView font_name);
using TConvertPdfToImage = bool (*)(StringView source_pdf, StringView dest_file, bool delete_source,
                                    int max_pages, int dpi);
struct TEmptyResultPdfServices {
    TMakeEmptyPdf MakeEmptyPDF = nullptr;
    TConvertPdfToImage Convert_PDF_to_Image = nullptr;
};
// Test seam: stands the services in and returns the ones before ({} restores the
// PDF module's own).
TEmptyResultPdfServices SetEmptyResultPdfServices(const TEmptyResultPdfServices& services);

}  // namespace tolvrek
