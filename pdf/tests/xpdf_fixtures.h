// Fixture PDFs made by the tests themselves, and the outside tools that judge output.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "pdf/pdfium_renderer.h"
#include "pdf/xpdf.h"
#include "platform/testing/temp_dir.h"
#include "util/program_folder.h"

namespace tolvrek::testing {

// Decides for one test whether PDFium is there: with it, the build's own PDFium.dll
// beside the "program"; without it, an empty program folder. refuse_from > 0 makes
// PDFium refuse every page from that one on. Everything returns to normal afterwards.
class ForcedPdfium {
  public:
    explicit ForcedPdfium(bool present, int refuse_from = 0) {
        PdfiumResetForTests();
        SetProgramFolderOverride(present ? FromOsPath(TOLVREK_PDFIUM_DIR "/")
                                         : empty_.upath() + u"/");
        PdfiumRefusePagesFromForTests(refuse_from);
    }
    ~ForcedPdfium() {
        PdfiumRefusePagesFromForTests(0);
        SetProgramFolderOverride(u"");
        PdfiumResetForTests();
    }
    ForcedPdfium(const ForcedPdfium&) = delete;
    ForcedPdfium& operator=(const ForcedPdfium&) = delete;

  private:
    TempDir empty_;
};

// A PDF of `pages` pages of width x height points, page n saying "Page n".
inline void MakeTextPdf(const std::string& path, int pages, double width = 595,
                        double height = 842) {
    TxPDF pdf;
    pdf.SetPageDimensions(width, height);
    for (int page = 1; page <= pages; ++page) {
        if (page > 1) pdf.NewPage();
        pdf.SetTextSize(24);
        pdf.DrawText(72, height - 100, u"Page " + IntToStr(page));
    }
    if (pdf.SaveToFile(FromOsPath(path)) != 1) throw std::runtime_error("fixture not saved");
}

// A PDF written byte by byte whose pages are filled with an axial shading pattern
// (/PatternType 2), with a correct cross-reference table.
inline void MakeShadingPdf(const std::string& path, int pages) {
    std::vector<std::string> objects;
    std::string kids;
    for (int p = 0; p < pages; ++p)
        kids += std::to_string(4 + p) + " 0 R ";
    objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    objects.push_back("<< /Type /Pages /Kids [ " + kids + "] /Count " + std::to_string(pages) +
                      " >>");
    const std::string content = "/Pattern cs /P0 scn 10 10 180 120 re f";
    objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
                      "\nendstream");
    const int pattern = 4 + pages;
    for (int p = 0; p < pages; ++p)
        objects.push_back(
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 3 0 R "
            "/Resources << /Pattern << /P0 " +
            std::to_string(pattern) + " 0 R >> >> >>");
    objects.push_back(
        "<< /PatternType 2 /Shading << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 200 0] "
        "/Function << /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >> "
        "/Extend [true true] >> >>");
    std::string out = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = out.size();
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t off : offsets) {
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
        out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    WriteFile(path, out);
}

inline bool Exists(const std::string& path) {
    return ::access(path.c_str(), F_OK) == 0;
}

}  // namespace tolvrek::testing
