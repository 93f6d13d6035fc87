/*
 * Picks a notice writer by the target's lower-cased extension; when writing is built off, it
 * records the call per thread instead. The two PDF services come from g_pdf_services, whose empty
 * entries fall back to the PDF module's functions at each call, so tests can swap one service
 * without the other. Picture targets go through a notice PDF that is then rendered into the image.
 */
#include "convert/empty_result.h"

#include <unistd.h>

#include <initializer_list>

#include "convert/empty_writers.h"
#include "pdf/pdf_to_image.h"
#include "platform/sys/errors.h"
#include "util/file_util.h"

namespace tolvrek {

TXlsEmptyWriterHook XlsEmptyWriterHook = nullptr;

namespace {

// Per thread, so concurrent conversions each read back their own last call.
thread_local String t_empty_result_text;
thread_local String t_empty_result_target;

TEmptyResultPdfServices g_pdf_services;  // empty entries: the PDF module's own

bool IsOneOf(StringView ext, std::initializer_list<StringView> list) {
    for (StringView item : list)
        if (ext == item) return true;
    return false;
}

// Filled at every call, so restoring {} through SetEmptyResultPdfServices needs no further step.
TEmptyResultPdfServices PdfServices() {
    TEmptyResultPdfServices services = g_pdf_services;
    if (!services.MakeEmptyPDF) services.MakeEmptyPDF = &MakeEmptyPDF;
    if (!services.Convert_PDF_to_Image) services.Convert_PDF_to_Image = &Convert_PDF_to_Image;
    return services;
}

void MakePictureNotice(StringView target, StringView notice) {
    const TEmptyResultPdfServices pdf = PdfServices();
    // For a target "out.png" the notice PDF is "out.png_.pdf", placed beside the target.
    const String notice_pdf = String(target) + u"_.pdf";
    try {
        pdf.MakeEmptyPDF(notice_pdf, notice, false, u"");
    } catch (...) {
        // The notice PDF is ours alone; nothing else would ever remove it.
        unlink(OsPath(notice_pdf).c_str());
        // The error is passed on after the cleanup.
        throw;
    }
    // The conversion deletes the notice PDF itself, also when it fails.
    pdf.Convert_PDF_to_Image(notice_pdf, target, true, -1, 96);
}

}  // namespace

TEmptyResultPdfServices SetEmptyResultPdfServices(const TEmptyResultPdfServices& services) {
    const TEmptyResultPdfServices previous = g_pdf_services;
    // The whole struct is replaced, both entries at once.
    g_pdf_services = services;
    return previous;
}

const String& EmptyResultText() {
    return t_empty_result_text;
}

const String& EmptyResultTarget() {
    return t_empty_result_target;
}

void WriteEmptyResult(StringView target, StringView notice_text) {
    const String notice = notice_text.empty() ? String(kEmptyNoticeText) : String(notice_text);
    // LowerExt lower-cases, so every comparison below ignores letter case.
    const String ext = LowerExt(target);
    // An extension that matches no branch writes nothing and raises nothing.
    if (ext == u"pdf") {
        PdfServices().MakeEmptyPDF(target, notice, false, u"");
    } else if (IsOneOf(ext, {u"txt", u"csv", u"vcf", u"md", u"tsv", u"tab"})) {
        WriteTextFile(notice, target, false);
    } else if (ext == u"xlsx") {
        MakeEmptyXLSX(target, notice);
    } else if (ext == u"xls") {
        // Without a hook, the .xls target gets the notice as plain text.
        if (XlsEmptyWriterHook)
            XlsEmptyWriterHook(target, notice);
        else
            WriteTextFile(notice, target, false);
    } else if (ext == u"xml") {
        MakeEmptyXML(target, notice);
    } else if (ext == u"svg") {
        MakeEmptySVG(target, notice);
    } else if (IsOneOf(ext, {u"xhtml", u"xhtm"})) {
        MakeEmptyXHTML(target, notice);
    } else if (IsOneOf(ext, {u"htm", u"html"})) {
        MakeEmptyHTML(target, notice);
    } else if (ext == u"docx") {
        MakeEmptyDOCX(target, notice);
    } else if (IsOneOf(ext, {u"doc", u"rtf"})) {
        MakeEmptyRTF(target, notice);
    } else if (ext == u"odt") {
        MakeEmptyODT(target, notice);
    } else if (ext == u"ods") {
        MakeEmptyODS(target, notice);
    } else if (ext == u"json") {
        MakeEmptyJSON(target, notice);
    } else if (ext == u"sql") {
        MakeEmptySQL(target, notice);
    } else if (IsOneOf(ext, {u"tex", u"latex"})) {
        MakeEmptyTeX(target, notice);
    } else if (ext == u"mht") {
        MakeEmptyMHT(target, notice);
    } else if (IsOneOf(ext, {u"jpg", u"png", u"bmp", u"tif", u"tiff", u"gif", u"webp", u"ico",
                             u"jpeg", u"jpe", u"jfif", u"jp2", u"j2k", u"tga", u"pxm"})) {
        MakePictureNotice(target, notice);
    } else if (IsOneOf(ext, {u"mp3", u"dxf", u"dwg", u"hpgl", u"plt", u"cgm", u"eps", u"ps", u"emf",
                             u"wmf", u"stl"})) {
        // These formats have no notice document of their own: the notice travels as text.
        unlink(OsPath(target).c_str());
        // The target itself was deleted and stays absent; MakeTextAndZip writes a .txt file and a
        // .zip file derived from the target's name instead.
        MakeTextAndZip(target, notice);
    }
}

void MakeEmptyResult(StringView target, StringView notice) {
    if constexpr (EmptyResultWriting) {
        WriteEmptyResult(target, notice);
    } else {
        // An empty notice is stored as the default text, the same substitution as when writing is
        // on.
        t_empty_result_text = notice.empty() ? String(kEmptyNoticeText) : String(notice);
        t_empty_result_target = String(target);
    }
}

}  // namespace tolvrek
