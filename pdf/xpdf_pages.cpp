// TxPDF operations that turn pages into pictures or print them: XPS through a
// printer, page extraction as pictures, and non-searchable pages.
#include <cups/cups.h>
#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "pdf/pdfium_renderer.h"
#include "pdf/range_split.h"
#include "pdf/shading_scan.h"
#include "pdf/xpdf.h"
#include "platform/sys/clock.h"
#include "platform/sys/errors.h"
#include "platform/sys/file_status.h"
#include "util/command_args.h"
#include "util/file_util.h"
#include "util/process_runner.h"
#include "util/program_folder.h"

namespace tolvrek {

namespace {

// CUPS is loaded the first time the printers are asked for: it brings Kerberos, Avahi
// and D-Bus with it, which no other conversion needs.
struct TCups {
    int (*get_dests)(cups_dest_t**) = nullptr;
    void (*free_dests)(int, cups_dest_t*) = nullptr;
};

const TCups& Cups() {
    static const TCups cups = [] {
        TCups api;
        if (void* library = ::dlopen("libcups.so.2", RTLD_LAZY | RTLD_LOCAL)) {
            api.get_dests = reinterpret_cast<decltype(api.get_dests)>(::dlsym(library, "cupsGetDests"));
            api.free_dests = reinterpret_cast<decltype(api.free_dests)>(::dlsym(library, "cupsFreeDests"));
            if (api.get_dests == nullptr || api.free_dests == nullptr) api = {};
        }
        return api;
    }();
    return cups;
}

}  // namespace

std::vector<String> TxPDF::PrinterNames() const {
    std::vector<String> names;
    const TCups& cups = Cups();
    if (cups.get_dests == nullptr) return names;  // no CUPS: no printers
    cups_dest_t* dests = nullptr;
    const int count = cups.get_dests(&dests);
    for (int i = 0; i < count; ++i)
        names.push_back(Utf8ToUtf16(dests[i].name));
    cups.free_dests(count, dests);
    return names;
}

bool TxPDF::SaveToXPS(StringView xps_file_name) {
    String printer;
    for (const String& name : PrinterNames()) {
        if (name.find(u"XPS") != String::npos) {
            printer = name;
            break;
        }
    }
    if (printer.empty() || xps_file_name.empty()) return false;
    // The queue runs elsewhere: it needs the file's full name.
    String target(xps_file_name);
    if (target[0] != u'/') {
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd) == nullptr) return false;
        target = AddPathDelimiter(FromOsPath(cwd)) + target;
    }
    // Only a file this call made counts: an older one is not the printer's answer.
    std::remove(OsPath(target).c_str());
    // The kit has no print-to-file of its own: the document goes to the printer's
    // queue as PDF, scaled to the page, untitled, with the file the queue is to write.
    const String job_file = RandomTempPath() + u".pdf";
    bool submitted = false;
    try {
        if (SaveToFile(job_file) == 1) {
            std::vector<String> output;
            submitted = xWinExec(u"lp",
                                 u"-s -d " + QuoteArgument(printer) +
                                     u" -t \"\" -o fit-to-page -o " +
                                     QuoteArgument(u"outputfile=" + target) + u" " +
                                     QuoteArgument(job_file),
                                 u"", 0, true, 30000, nullptr, &output, 0, u"") == 0;
        }
    } catch (const EAbort&) {
        std::remove(OsPath(job_file).c_str());
        throw;
    } catch (...) {
        submitted = false;  // no lp to hand the job to
    }
    std::remove(OsPath(job_file).c_str());
    if (submitted) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(3000);
        for (;;) {
            const auto st = StatFile(target);
            if (st && st->size > 0) return true;
            if (std::chrono::steady_clock::now() >= deadline) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    // No file, or only the start of one: nothing stays behind.
    std::remove(OsPath(target).c_str());
    return false;
}

bool TxPDF::ExtractFilePagesEx2(StringView source_file, StringView password, StringView dest_file,
                                StringView extract_pages) {
    LoadFromFile(source_file, password);
    TxPDF out;
    const int count = PageCount();
    TRangeSplit split(count);
    split.Analize(extract_pages);
    std::vector<String> singles;
    split.Generate(singles, 1, count);
    std::vector<bool> listed(static_cast<std::size_t>(std::max(count, 0)) + 1, false);
    for (const String& entry : singles) {
        const int page = static_cast<int>(std::stol(Utf16ToUtf8(entry)));
        if (page >= 1 && page <= count) listed[static_cast<std::size_t>(page)] = true;
    }
    bool first = true;
    for (int page = 1; page <= count; ++page) {
        if (!listed[static_cast<std::size_t>(page)]) continue;
        // The page comes first: one whose rendering fails stays as an empty page.
        if (first)
            out.NewDocument();
        else
            out.NewPage();
        first = false;
        Bytes emf;
        if (RenderPageToStream(150, page, kRenderEmf, emf) != 1) continue;
        const int image = out.ImportEMFFromStream(emf, 0, 0);
        if (image == 0) continue;
        out.SelectImage(image);
        const double width = out.ImageWidth(), height = out.ImageHeight();
        out.SetPageDimensions(width, height);
        out.DrawImage(0, height, width, height);
    }
    // Saved in every case, also when no page was listed.
    return out.SaveToFile(dest_file) == 1;
}

void TxPDF::MakeNonSearchable() {
    const int source = SelectedDocument();
    const int count = PageCount();
    const std::uint64_t started = GetTickCount64();
    int verdict = pevNone;
    int refused = 0;
    int pdfium_pages = 0;
    String shading_copy;
    std::unique_ptr<TPdfiumDocument> pdfium;
    auto finish = [&] {
        pdfium.reset();
        if (!shading_copy.empty()) std::remove(OsPath(shading_copy).c_str());
        ReportEngineChoice(u"MakeNonSearchable", u"", verdict,
                           static_cast<std::int64_t>(GetTickCount64() - started), refused,
                           pdfium_pages, count, 1);
    };
    try {
        if (!FLoadedPdf.empty()) {
            try {
                verdict = ChoosePdfEngine(FLoadedPdf);
            } catch (const EAbort&) {
                throw;
            } catch (...) {
                verdict = pevNone;
            }
        }
        if (verdict == pevPdfium) {
            // PDFium reads the document as it is now, edits included.
            shading_copy = ShadingCopyName();
            if (SaveToFile(shading_copy) == 1)
                pdfium = std::make_unique<TPdfiumDocument>();
            else
                refused = 1;
        }
        const int target = NewDocument();
        if (pdfium) CompressImages(1);
        SelectDocument(source);
        for (int page = 1; page <= count; ++page) {
            SelectPage(page);
            const double width = PageWidth(), height = PageHeight();
            Bytes picture;
            bool from_pdfium = false;
            if (pdfium) {
                from_pdfium = PdfiumPageToStream(shading_copy, pdfium.get(), page, picture, 300);
                if (!from_pdfium) {
                    refused = page;
                    pdfium.reset();
                }
            }
            if (!from_pdfium) RenderPageToStream(300, page, kRenderEmfPlus, picture);
            SelectDocument(target);
            if (page > 1) NewPage();
            int image = 0;
            if (from_pdfium) {
                image = AddImageFromStream(picture, 0);
                if (image != 0) {
                    ++pdfium_pages;
                } else {
                    refused = page;
                    pdfium.reset();
                    SelectDocument(source);
                    RenderPageToStream(300, page, kRenderEmfPlus, picture);
                    SelectDocument(target);
                    from_pdfium = false;
                }
            }
            if (!from_pdfium) image = ImportEMFFromStream(picture, 1, 1);
            SelectImage(image);
            SelectPage(page);
            DrawImage(0, height, width, height);
            SetPageDimensions(width, height);
            SelectDocument(source);
        }
        SelectDocument(target);
        RemoveDocument(source);
    } catch (...) {
        finish();
        throw;
    }
    finish();
}

}  // namespace tolvrek
