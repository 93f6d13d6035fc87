// Bytes from outside opened and drawn through our PDFium.dll's entry points the way
// the renderer uses them: parse from memory, page sizes, a small bitmap, annotations
// and their subtypes, a form-fill environment on widget pages, the page text.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "pdf/pdfium_dll/pdfium_abi.h"

namespace {

void DrawPage(pdfium_abi::Document* doc, int index, int rotate) {
    pdfium_abi::Page* page = FPDF_LoadPage(doc, index);
    if (page == nullptr) return;
    // Small pictures keep each input quick; the drawing code is the same at any size.
    const double w = FPDF_GetPageWidth(page), h = FPDF_GetPageHeight(page);
    const int px_w = static_cast<int>(std::clamp(w / 4, 1.0, 200.0));
    const int px_h = static_cast<int>(std::clamp(h / 4, 1.0, 200.0));
    pdfium_abi::Bitmap* bmp = FPDFBitmap_Create(px_w, px_h, 1);
    if (bmp != nullptr) {
        FPDFBitmap_FillRect(bmp, 0, 0, px_w, px_h, 0xFFFFFFFF);
        pdfium_abi::FormEnv* form = nullptr;
        const int count = FPDFPage_GetAnnotCount(page);
        for (int i = 0; i < count && form == nullptr; ++i) {
            pdfium_abi::Annotation* annot = FPDFPage_GetAnnot(page, i);
            if (annot == nullptr) continue;
            if (FPDFAnnot_GetSubtype(annot) == pdfium_abi::kAnnotWidget) {
                alignas(8) std::array<std::uint8_t, pdfium_abi::kFormFillInfoSize> info{};
                info[0] = 2;
                form = FPDFDOC_InitFormFillEnvironment(doc, info.data());
            }
            FPDFPage_CloseAnnot(annot);
        }
        if (form != nullptr) FORM_OnAfterLoadPage(page, form);
        const int flags = count > 0 ? pdfium_abi::kRenderAnnotations : 0;
        FPDF_RenderPageBitmap(bmp, page, 0, 0, px_w, px_h, rotate, flags);
        if (form != nullptr) {
            FPDF_FFLDraw(form, bmp, page, 0, 0, px_w, px_h, rotate, flags);
            FORM_OnBeforeClosePage(page, form);
            FPDFDOC_ExitFormFillEnvironment(form);
        }
        FPDFBitmap_Destroy(bmp);
    }
    if (pdfium_abi::TextPage* text = FPDFText_LoadPage(page)) {
        std::array<unsigned short, 65> buffer;
        FPDFText_GetText(text, 0, std::min(FPDFText_CountChars(text), 64), buffer.data());
        FPDFText_ClosePage(text);
    }
    FPDF_ClosePage(page);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FPDF_InitLibrary();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return 0;
    pdfium_abi::Document* doc = FPDF_LoadMemDocument(data, static_cast<int>(size), nullptr);
    if (doc == nullptr) return 0;
    const int pages = std::min(FPDF_GetPageCount(doc), 3);
    for (int i = 0; i < pages; ++i) {
        double w = 0, h = 0;
        FPDF_GetPageSizeByIndex(doc, i, &w, &h);
        DrawPage(doc, i, static_cast<int>(size % 4));
    }
    FPDF_CloseDocument(doc);
    return 0;
}

// fontconfig keeps its configuration for the whole process; the leak check at exit is
// told so, to report only leaks of the renderer.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
