/*
 * Converts a PDF into picture files, either one per page or a single multipage TIFF, and writes
 * notice PDFs. Convert_PDF_to_Image loads the source with the kit and caps the DPI to a pixel
 * budget. It then picks a route from the destination's extension, or from the thread's output hint
 * when the extension is only a dot, and asks ChoosePdfEngine whether PDFium should draw.
 * RenderPageFiles tries PDFium first and falls back to the kit; extensions outside the kit's list
 * go through one temporary BMP per page and the image codecs. Thread-local state holds the output
 * hint and the written-file hook. A finish step runs on every path: it frees both engines, removes
 * the source when asked and logs the engine choice.
 */
#include "pdf/pdf_to_image.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "pdf/pdfium_renderer.h"
#include "pdf/shading_scan.h"
#include "pdf/xpdf.h"
#include "platform/imaging/image_codecs.h"
#include "platform/sys/clock.h"
#include "platform/sys/errors.h"
#include "platform/sys/file_status.h"
#include "runtime/info_notes.h"
#include "util/file_util.h"
#include "util/program_folder.h"

namespace tolvrek {

namespace {

// ResolveImageExt uses format_name only when the destination equals file_name, ignoring ASCII
// case.
struct TOutputHint {
    bool set = false;
    String file_name;
    String format_name;
};
thread_local TOutputHint t_output_hint;
// When this is empty, Convert_PDF_to_Image takes no size snapshots and reports nothing.
thread_local TFileWrittenHook t_file_written_hook;

constexpr StringView kDefaultNotice = u"This is empty file";

bool IsKitImageExt(StringView ext) {
    for (StringView e : kKitImageExts)
        if (SameTextAscii(ext, e)) return true;
    return false;
}

bool IsHintImageExt(StringView ext) {
    for (StringView e : kHintImageExts)
        if (SameTextAscii(ext, e)) return true;
    return false;
}

// A failed unlink, such as for a missing file, is ignored, because callers use this only for
// cleanup.
void RemoveFile(StringView file_name) {
    ::unlink(OsPath(file_name).c_str());
}

// The extension with its dot as it stands in the name ("" when there is none).
String ExtOf(StringView file_name) {
    const std::size_t dot = file_name.find_last_of(u'.');
    const std::size_t delim = file_name.find_last_of(u"\\/");
    // "dir/x.png" gives ".png"; "a.b/c" has its dot before the last delimiter and gives ""; a
    // trailing dot gives ".".
    if (dot == StringView::npos || (delim != StringView::npos && dot < delim)) return {};
    return String(file_name.substr(dot));
}

String FolderOf(StringView file_name) {
    const std::size_t delim = file_name.find_last_of(u"\\/");
    // The folder keeps its trailing delimiter so that a name can be appended directly: "out/a.png"
    // gives "out/".
    return delim == StringView::npos ? String() : String(file_name.substr(0, delim + 1));
}

String ExtUpperNoDot(StringView ext) {
    return AsciiUpperCase(!ext.empty() && ext[0] == u'.' ? ext.substr(1) : ext);
}

String Replace(StringView pattern, StringView value) {
    String out(pattern);
    // Only the first "%s" is replaced; a pattern without one comes back unchanged.
    const std::size_t at = out.find(u"%s");
    if (at != String::npos) out.replace(at, 2, value);
    return out;
}

std::int64_t SizeOrZero(StringView file_name) {
    const auto st = StatFile(file_name);
    // Missing files and directories both count as 0, so 0 means nothing usable was written.
    return st && !st->is_directory ? st->size : 0;
}

// The render format code the destination's extension names; -2 for the TIFF route.
constexpr int kTiffRoute = -2;
// kPackRoute marks extensions outside the kit's list, which are drawn as BMP and converted by the
// image codecs.
constexpr int kPackRoute = -1;
int FormatCodeOf(StringView ext) {
    const String e = AsciiLowerCase(ext);
    if (e == u".gif") return kRenderGif;
    if (e == u".png") return kRenderPng;
    if (e == u".tiff" || e == u".tif") return kTiffRoute;
    if (e == u".emf") return kRenderEmfPlus;
    if (e == u".wmf") return kRenderWmf;
    if (e == u".eps") return kRenderEps;
    if (e == u".jpg") return kRenderJpeg;
    if (e == u".bmp") return kRenderBmp;
    // Unknown extensions, including a bare ".", fall back to JPEG unless Convert_PDF_to_Image
    // later switches them to the pack route.
    return kRenderJpeg;
}

}  // namespace

bool ConvertImageFileByPack(StringView source_image, StringView target_file,
                            StringView default_ext) {
    String ext = ExtOf(target_file);
    // A target with no extension, or only a dot, takes default_ext: "out" with ".png" is written
    // as PNG.
    if (ext.size() <= 1) ext = String(default_ext);
    const std::optional<ImageFormatInfo> info = ImageFormatInfoOfExtension(ext);
    bool ok = false;
    if (info && info->has_writer) {
        try {
            const Bitmap bitmap = LoadImageFile(source_image);
            SaveImageFile(bitmap, target_file, info->format);
            const std::optional<ImageFileFormat> found = DetectImageFileFormat(target_file);
            // Success needs a non-empty file, and when its format can be detected, it must be the
            // format that was asked for.
            ok = SizeOrZero(target_file) > 0 && (!found || *found == info->format);
        } catch (const EImageFileError&) {
            // Stream and input/output failures give false; a picture that cannot be
            // decoded or encoded is an error the caller sees.
            ok = false;
        } catch (const EFOpenError&) {
            ok = false;
        } catch (const EFCreateError&) {
            ok = false;
        } catch (const EInOutError&) {
            ok = false;
        } catch (...) {
            // Any other exception removes the half-written target before it passes on.
            RemoveFile(target_file);
            throw;
        }
    }
    // A failure never leaves a partial target behind.
    if (!ok) RemoveFile(target_file);
    return ok;
}

namespace {

// Pages through a BMP each; render_bmp renders one page to the named BMP.
template <typename RenderBmp>
bool PagesThroughBitmap(int first_page, int last_page, StringView target_ext, StringView base_name,
                        int* refused_page, RenderBmp render_bmp) {
    // refused_page is zeroed first, so after success it reads 0.
    if (refused_page) *refused_page = 0;
    // An empty range, with last below first, succeeds and writes no files.
    if (last_page < first_page) return true;
    // One random stem serves every page of the call: the renderer gets stem+".bmp" as its base and
    // must produce the numbered file, for page 3 "<stem>3.bmp".
    const String stem = RandomTempPath() + u"_p";
    const String ext = ExtOf(base_name);
    // A base of "doc_.png" gives the stem "doc_" and the targets "doc_1.png", "doc_2.png" and so
    // on.
    const String base_stem(base_name.substr(0, base_name.size() - ext.size()));
    std::vector<String> written;
    for (int page = first_page; page <= last_page; ++page) {
        const String bmp = stem + IntToStr(page) + u".bmp";
        const String target = base_stem + IntToStr(page) + ext;
        bool ok = false;
        try {
            ok = render_bmp(page, stem + u".bmp", bmp) &&
                 ConvertImageFileByPack(bmp, target, target_ext);
        } catch (...) {
            // On an exception, the temporary BMP and every page written so far are removed, so a
            // failed run leaves no partial set.
            RemoveFile(bmp);
            for (const String& f : written)
                RemoveFile(f);
            throw;
        }
        RemoveFile(bmp);
        // The first failing page is reported and the earlier pages are deleted: all pages are kept
        // or none.
        if (!ok) {
            if (refused_page) *refused_page = page;
            for (const String& f : written)
                RemoveFile(f);
            return false;
        }
        written.push_back(target);
    }
    return true;
}

}  // namespace

void SetThreadOutputHint(StringView file_name, StringView format_name) {
    t_output_hint = {true, String(file_name), String(format_name)};
}

void ClearThreadOutputHint() {
    t_output_hint = {};
}

// Returns the previous hook so a caller can restore it.
TFileWrittenHook SetThreadFileWrittenHook(TFileWrittenHook hook) {
    std::swap(t_file_written_hook, hook);
    return hook;
}

// Takes the page with the largest area in points and leaves the last page selected. Example: 612
// by 792 points at 600 dpi is 5100 by 6600, about 33.7 million pixels; a budget of 20 million
// gives trunc(sqrt(20e6*5184/484704)) = 462 dpi.
int CapDpiToPixelBudget(TxPDF& pdf, int dpi, std::int64_t max_pixels) {
    double width = 0, height = 0;
    const int count = pdf.PageCount();
    for (int page = 1; page <= count; ++page) {
        pdf.SelectPage(page);
        const double w = pdf.PageWidth(), h = pdf.PageHeight();
        if (w * h > width * height) {
            width = w;
            height = h;
        }
    }
    if (width > 0 && height > 0 &&
        (width / 72 * dpi) * (height / 72 * dpi) > static_cast<double>(max_pixels)) {
        const double capped =
            std::trunc(std::sqrt(static_cast<double>(max_pixels) * 72 * 72 / (width * height)));
        // Even a tiny budget leaves at least 1 dpi.
        dpi = std::max(1, static_cast<int>(capped));
    }
    return dpi;
}

// Only a bare "." for the hinted destination is replaced: the format "JPG2000" gives ".j2k", "PXM"
// gives ".ppm", and any other name is lowercased behind a dot.
String ResolveImageExt(StringView dest_file, StringView ext) {
    if (ext != u"." || !t_output_hint.set || t_output_hint.format_name.empty() ||
        !SameTextAscii(dest_file, t_output_hint.file_name))
        return String(ext);
    const String& format = t_output_hint.format_name;
    String candidate;
    if (SameTextAscii(format, u"JPG2000"))
        candidate = u".j2k";
    else if (SameTextAscii(format, u"PXM"))
        candidate = u".ppm";
    else
        candidate = u"." + AsciiLowerCase(format);
    // A candidate that no list accepts leaves the bare ".", which FormatCodeOf then draws as JPEG.
    if (IsKitImageExt(candidate) || IsImageExtension(candidate) || IsHintImageExt(candidate))
        return candidate;
    return String(ext);
}

bool CanWriteImageExt(StringView ext) {
    String e(ext);
    // A missing dot is added; an empty or dot-only extension and the kit's own formats count as
    // writable, and any other needs a codec with a writer.
    if (e.empty() || e[0] != u'.') e = u"." + e;
    if (e.size() < 2 || IsKitImageExt(e)) return true;
    const std::optional<ImageFormatInfo> info = ImageFormatInfoOfExtension(e);
    return info && info->has_writer;
}

bool PdfiumPagesToFormat(StringView source_pdf, TPdfiumDocument* document, int dpi,
                         int& refused_page, StringView target_ext, StringView base_name,
                         int last_page, int first_page) {
    return PagesThroughBitmap(first_page, last_page, target_ext, base_name, &refused_page,
                              [&](int page, const String& bmp_base, const String&) {
                                  // Each call draws the single page; its own refused value is
                                  // dropped, because PagesThroughBitmap records the page that
                                  // failed.
                                  int refused = 0;
                                  return PdfiumPagesToFiles(source_pdf, dpi, page, document,
                                                            refused, bmp_base, kRenderBmp, page);
                              });
}

bool RenderPagesViaBitmap(TxPDF& pdf, int dpi, int first_page, StringView target_ext,
                          StringView base_name, int last_page) {
    return PagesThroughBitmap(first_page, last_page, target_ext, base_name, nullptr,
                              [&](int page, const String& bmp_base, const String&) {
                                  try {
                                      // The kit's file errors count as a failed page; other
                                      // exceptions propagate, and PagesThroughBitmap cleans up
                                      // before rethrowing.
                                      return pdf.RenderDocumentToPageNames(
                                                 dpi, page, page, kRenderBmp, bmp_base) == 1;
                                  } catch (const EFCreateError&) {
                                      return false;
                                  } catch (const EFOpenError&) {
                                      return false;
                                  } catch (const EInOutError&) {
                                      return false;
                                  }
                              });
}

namespace {

// The name the pages are written under: the destination itself for one page, else
// "<folder><name, dots made _>_<ext>", which the kit numbers page by page.
String PagesBaseName(StringView dest_file, const String& ext, bool one_page) {
    // Dots in the name become "_" so that ExtOf later finds only the real extension:
    // "report.v2.png" with ".png" gives "report_v2_.png".
    if (one_page) return String(dest_file);
    String name = NameWithoutExt(dest_file, false);
    for (char16_t& c : name)
        if (c == u'.') c = u'_';
    return FolderOf(dest_file) + name + u"_" + ext;
}

using FileSizes = std::vector<std::pair<String, std::int64_t>>;

// The sizes of the files a conversion may write, taken before it runs, so that the
// written-file hook hears of exactly the files it changed.
FileSizes SizesBefore(const String& base_stem, const String& base_ext, int count,
                      StringView dest_file) {
    // One entry per numbered page file, plus the destination itself, which a single page or a TIFF
    // takes.
    FileSizes noted;
    for (int page = 1; page <= count; ++page) {
        const String name = base_stem + IntToStr(page) + base_ext;
        noted.emplace_back(name, SizeOrZero(name));
    }
    noted.emplace_back(String(dest_file), SizeOrZero(dest_file));
    return noted;
}

void ReportWrittenFiles(const FileSizes& noted) {
    for (const auto& [name, size] : noted) {
        const std::int64_t now = SizeOrZero(name);
        // A file is reported when it now exists with a size different from before; a file
        // rewritten at the same size goes unreported.
        if (now > 0 && now != size) t_file_written_hook(name);
    }
}

// How the pages of one conversion are drawn and where they go.
struct PageFilesJob {
    StringView source_pdf;
    StringView dest_file;
    int dpi;
    int count;
    int code;
    // These references are held, so a job must not outlive the strings it was built from.
    const String& resolved;
    const String& base_name;
};

// Draws pages 1 to count to their files, with PDFium when it was chosen and can draw the
// format, else with the kit. 1 when they were written.
int RenderPageFiles(const PageFilesJob& job, TxPDF& pdf, TPdfiumDocument* pdfium, int& refused_page,
                    int& pdfium_pages) {
    // Pack route: PDFium draws the BMPs when it was chosen, else the kit does; when both fail, a
    // deferred note names the format for the destination.
    if (job.code == kPackRoute) {
        if (pdfium && PdfiumPagesToFormat(job.source_pdf, pdfium, job.dpi, refused_page,
                                          job.resolved, job.base_name, job.count, 1)) {
            pdfium_pages += job.count;
            return 1;
        }
        if (RenderPagesViaBitmap(pdf, job.dpi, 1, job.resolved, job.base_name, job.count)) return 1;
        DeferInfoNote(
            Replace(u"Sorry, the result could not be saved as %s.", ExtUpperNoDot(job.resolved)),
            job.dest_file);
        return 0;
    }
    // WMF, EPS and EMF+ always go to the kit.
    if (pdfium && job.code != kRenderWmf && job.code != kRenderEps && job.code != kRenderEmfPlus) {
        // When PDFium fails, the kit draws all pages again from page 1, and pdfium_pages is left
        // unchanged.
        if (PdfiumPagesToFiles(job.source_pdf, job.dpi, 1, pdfium, refused_page, job.base_name,
                               job.code, job.count)) {
            pdfium_pages += job.count;
            return 1;
        }
    }
    try {
        // The kit's code is returned as it stands; the caller counts only 1 as success.
        return pdf.RenderDocumentToPageNames(job.dpi, 1, job.count, job.code, job.base_name);
    } catch (const EFCreateError&) {
        return 0;
    } catch (const EFOpenError&) {
        return 0;
    } catch (const EInOutError&) {
        return 0;
    }
}

}  // namespace

bool Convert_PDF_to_Image(StringView source_pdf, StringView dest_file, bool delete_source,
                          int max_pages, int dpi) {
    auto pdf = std::make_unique<TxPDF>();
    std::unique_ptr<TPdfiumDocument> pdfium;
    // Stays pevNone when no engine is chosen, and then finish logs nothing.
    int verdict = pevNone;
    // The clock is restarted right before the engine choice, so the logged time leaves out loading
    // and setup.
    std::uint64_t clock = GetTickCount64();
    int first_page = 0, last_page = 0, refused_page = 0, pdfium_pages = 0;
    bool result = false;
    FileSizes noted;

    // Whatever happened: free the engines, drop the source when asked, log the choice.
    auto finish = [&] {
        pdfium.reset();
        // On the TIFF route the kit records what PDFium did; those counts replace the local ones
        // when either of them is set.
        if (pdf && (pdf->ShadingTiffPdfiumPages > 0 || pdf->ShadingTiffRefusedPage > 0)) {
            pdfium_pages = pdf->ShadingTiffPdfiumPages;
            refused_page = pdf->ShadingTiffRefusedPage;
        }
        pdf.reset();
        // When asked, the source is removed on every path: success, failure and exception.
        if (delete_source) RemoveFile(source_pdf);
        ReportEngineChoice(u"Convert_PDF_to_Image", dest_file, verdict,
                           static_cast<std::int64_t>(GetTickCount64() - clock), refused_page,
                           pdfium_pages, last_page, first_page);
    };

    try {
        // A source the kit cannot read leaves nothing to draw; its blank default page
        // must not pass for the picture.
        if (pdf->LoadFromFile(source_pdf, u"") != 1) {
            finish();
            return false;
        }
        dpi = CapDpiToPixelBudget(*pdf, dpi, kPagePixelBudget);
        int count = pdf->PageCount();
        // 10 pages with max_pages 3 give 3; a max_pages of 0 or less keeps every page.
        if (max_pages > 0 && count >= max_pages) count = max_pages;
        const String ext = u"." + LowerExt(dest_file);
        const String resolved = ResolveImageExt(dest_file, ext);
        int code = FormatCodeOf(resolved);

        // The TIFF is one multipage file drawn at kTiffConversionDpi, not the capped dpi; when
        // PDFium was chosen, the source path is handed to the kit in ShadingTiffPdf.
        if (code == kTiffRoute) {
            clock = GetTickCount64();
            verdict = ChoosePdfEngine(source_pdf);
            if (verdict == pevPdfium) pdf->ShadingTiffPdf = String(source_pdf);
            result = pdf->RenderAsMultipageTIFFToFile(kTiffConversionDpi, u"1-" + IntToStr(count),
                                                      0, 0, dest_file) == 1;
            first_page = 1;
            last_page = count;
            finish();
            return result;
        }

        // An extension outside the kit's list takes the pack route when a codec can write it;
        // otherwise the caller gets a deferred note and false.
        if (resolved.size() > 1 && !IsKitImageExt(resolved)) {
            if (!CanWriteImageExt(resolved)) {
                DeferInfoNote(Replace(u"Sorry, the result cannot be saved as %s: this image format "
                                      u"cannot be written.",
                                      ExtUpperNoDot(resolved)),
                              dest_file);
                finish();
                return false;
            }
            code = kPackRoute;
        }

        clock = GetTickCount64();
        // Only BMP, JPEG, PNG, GIF and the pack route consult the engine choice; for EMF+, WMF and
        // EPS the verdict stays pevNone.
        if (code == kRenderBmp || code == kRenderJpeg || code == kRenderPng || code == kRenderGif ||
            code == kPackRoute)
            verdict = ChoosePdfEngine(source_pdf);
        if (verdict == pevPdfium) pdfium = std::make_unique<TPdfiumDocument>();

        // When only one page is drawn, it goes to a single file under the destination's own name.
        const String base_name = PagesBaseName(dest_file, ext, count == 1 || max_pages == 1);
        const String base_ext = ExtOf(base_name);
        const String base_stem = base_name.substr(0, base_name.size() - base_ext.size());

        // Sizes are taken before drawing, and only when a hook will listen.
        if (t_file_written_hook) noted = SizesBefore(base_stem, base_ext, count, dest_file);

        first_page = 1;
        last_page = count;
        const PageFilesJob job{source_pdf, dest_file, dpi, count, code, resolved, base_name};
        result = RenderPageFiles(job, *pdf, pdfium.get(), refused_page, pdfium_pages) == 1;

        // The kit writes the lone page as "<stem>1<ext>"; it is renamed to the destination unless
        // a "2" file also exists.
        if (base_name == dest_file) {
            // The kit numbers even a single page; the one page takes the destination's name.
            const String one = base_stem + u"1" + base_ext;
            const String two = base_stem + u"2" + base_ext;
            if (FileExists(one) && !FileExists(two))
                std::rename(OsPath(one).c_str(), OsPath(dest_file).c_str());
        }
    } catch (...) {
        // finish runs before the rethrow, so the engines are freed, the source is dropped and the
        // choice is logged on failure too.
        finish();
        throw;
    }
    finish();
    // Files are reported only after finish has released both engines.
    if (t_file_written_hook) ReportWrittenFiles(noted);
    return result;
}

// Counts the lines the text takes at the kit's current font and size. Words join a line with one
// space while they fit the width; a word that is too long still takes a line of its own.
int CountWrappedLines(TxPDF& pdf, StringView text, double width) {
    // Lines end at CR LF, CR or LF; a final line break opens no further line.
    std::vector<StringView> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find_first_of(u"\r\n", start);
        if (end == StringView::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        // CR LF is one break: "a\r\nb" gives two lines and "a\r\n" gives one.
        start =
            end + (text[end] == u'\r' && end + 1 < text.size() && text[end + 1] == u'\n' ? 2 : 1);
    }
    // Empty text still counts as one line.
    if (lines.empty()) lines.emplace_back();
    const double space = pdf.GetTextWidth(u" ");
    int count = 0;
    for (StringView line : lines) {
        ++count;
        double used = -1;
        std::size_t pos = 0;
        // The loop runs up to the end of the line so the last word is reached; runs of spaces give
        // empty words, which are skipped and add no width.
        while (pos <= line.size()) {
            std::size_t next = line.find(u' ', pos);
            if (next == StringView::npos) next = line.size();
            const StringView word = line.substr(pos, next - pos);
            pos = next + 1;
            if (word.empty()) continue;
            const double w = pdf.GetTextWidth(word);
            if (used < 0) {
                used = w;
            } else if (used + space + w > width) {
                ++count;
                used = w;
            } else {
                used += space + w;
            }
        }
    }
    return count;
}

void MakeEmptyPDF(StringView file_name, StringView text, bool append, StringView font_name) {
    TxPDF pdf;
    if (FileExists(file_name)) {
        pdf.LoadFromFile(file_name, u"");
        // On an existing file, append adds a new page for the notice; otherwise the notice goes on
        // the page the loaded file has selected.
        if (append) pdf.NewPage();
    }
    if (!font_name.empty()) {
        const int font = pdf.AddTrueTypeFont(font_name, 1);
        if (font >= 1) pdf.SelectFont(font);
    }
    pdf.SetTextAlign(1);
    const String notice = text.empty() ? String(kDefaultNotice) : String(text);
    const double page_width = pdf.PageWidth(), page_height = pdf.PageHeight();
    // The notice starts a fifth of the page height below the top.
    const double y = page_height - page_height / 5;
    // Notices under 32 characters are drawn at size 32 from the page's middle, with no wrapping.
    if (notice.size() < 32) {
        pdf.SetTextSize(32);
        pdf.DrawText(page_width / 2, y, notice);
    } else {
        // Leaves 100 points on each side; the text may use the height from y down to 40.
        const double width = page_width - 200;
        const double available = y - 40;
        int size = 10;
        // Picks the largest size from 32 down to 12, in steps of 2, whose wrapped lines fit at 1.2
        // leading, else 10. On a page 842 high, 20 lines need 768 at 32 (over 633.6) and 624 at
        // 26, so 26 is used.
        for (int candidate = 32; candidate >= 12; candidate -= 2) {
            pdf.SetTextSize(candidate);
            if (CountWrappedLines(pdf, notice, width) * candidate * 1.2 <= available) {
                size = candidate;
                break;
            }
        }
        pdf.SetTextSize(size);
        pdf.DrawWrappedText(100, y, width, notice);
    }
    // Without its text library the kit draws no notice: say so rather than save a
    // blank page.
    if (pdf.LastErrorCode() == kPdfErrLibraryMissing) throw Exception(pdf.LastErrorStr());
    // The logo is optional; it is decoded only for its size, and it is centred across the page at
    // twice its height from the bottom edge.
    const String logo = ProgramFolder() + u"LogoSite.bmp";
    if (FileExists(logo)) {
        try {
            const Bitmap picture = LoadImageFile(logo);
            const int image = pdf.AddImageFromFile(logo, 0);
            if (image >= 1) {
                pdf.SelectImage(image);
                pdf.DrawImage((page_width - picture.width) / 2, picture.height * 2.0, picture.width,
                              picture.height);
            }
        } catch (const EImageError&) {
            // A damaged logo leaves the notice without it.
        }
    }
    // A failed save is thrown as a creation error for the notice's file.
    if (pdf.SaveToFile(file_name) != 1) throw EFCreateError(file_name, errno);
}

}  // namespace tolvrek
