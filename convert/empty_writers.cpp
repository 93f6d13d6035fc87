/*
 * Writes a small valid document of each supported format carrying a notice text, one writer per
 * format. Each writer substitutes the default notice for an empty one, and most split it with
 * SplitNoticeLines, where NoticeLines also supplies the default line when no line results. Plain
 * files go through WriteEncodedFile, Office Open XML packages through WriteZipPackage, and
 * OpenDocument packages through MakeEmptyODF, which stores the mimetype entry first. Most writers
 * report success as a bool and turn errors other than EAbort into false. MakeEmptyXML, the final
 * write of MakeEmptySVG and MakeTextAndZip let errors pass to the caller.
 */
#include "convert/empty_writers.h"

#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>

#include "convert/notice_escaping.h"
#include "platform/sys/errors.h"
#include "platform/sys/file_status.h"
#include "platform/sys/zip_writer.h"
#include "runtime/info_notes.h"
#include "util/file_util.h"
#include "util/part_files.h"

namespace tolvrek {
namespace {

// Line end of the SQL and TeX output.
constexpr StringView kCrLf = u"\r\n";
// Written before the UTF-8 text of the XML and SVG files.
constexpr char kUtf8Bom[] = "\xEF\xBB\xBF";
// Opens every part of the DOCX and XLSX packages.
constexpr StringView kPackageDeclaration =
    u"<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n";
// Opens each XML part of the OpenDocument packages.
constexpr StringView kOdfDeclaration = u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// Office Open XML (ECMA-376) namespaces and relationship types.
constexpr StringView kContentTypesNs =
    u"http://schemas.openxmlformats.org/package/2006/content-types";
constexpr StringView kPackageRelationshipsNs =
    u"http://schemas.openxmlformats.org/package/2006/relationships";
constexpr StringView kOfficeDocumentRelationshipsNs =
    u"http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr StringView kWordprocessingMlNs =
    u"http://schemas.openxmlformats.org/wordprocessingml/2006/main";
constexpr StringView kSpreadsheetMlNs =
    u"http://schemas.openxmlformats.org/spreadsheetml/2006/main";

// Only an empty notice is replaced; a notice made only of spaces or line breaks is kept as given.
String NoticeOrDefault(StringView notice) {
    return notice.empty() ? String(kEmptyNoticeText) : String(notice);
}

// The split of NoticeLines without its default line.
std::vector<String> SplitNoticeLines(StringView text) {
    // Text from the first NUL on is ignored. CR, LF and CR LF each end one line, and a break at
    // the very end adds no empty line. For example, "a\r\nb\n" gives "a" and "b", "a\n\nb" gives
    // "a", "" and "b", and empty text gives no lines at all.
    const std::size_t nul = text.find(u'\0');
    if (nul != StringView::npos) text = text.substr(0, nul);
    std::vector<String> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != u'\r' && text[i] != u'\n') continue;
        lines.emplace_back(text.substr(start, i - start));
        if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
        start = i + 1;
    }
    if (start < text.size()) lines.emplace_back(text.substr(start));
    return lines;
}

Bytes ToBytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

void DeleteFileIfAny(StringView path) {
    unlink(OsPath(path).c_str());
}

// The message of the exception being handled (call only inside a handler).
String CurrentErrorMessage() {
    // Rethrows the exception in flight to read its message; outside a handler, the bare throw
    // would call std::terminate.
    try {
        throw;
    } catch (const Exception& e) {
        return e.message();
    } catch (const std::exception& e) {
        return Utf8ToUtf16(e.what());
    } catch (...) {
        return u"Unknown error";
    }
}

// Returns what NameWithoutExt gives with its flag set, followed by ext as given, dot included.
String ChangeFileExt(StringView path, StringView ext) {
    return NameWithoutExt(path, true) + String(ext);
}

// Each notice line is escaped and ends with a <br>, so blank lines keep their place.
String NoticeHTML(StringView notice) {
    String html = u"<html><head><meta charset=\"utf-8\"></head><body>\r\n";
    for (const String& line : NoticeLines(notice))
        html += EscapeHTMLText(line) + u"<br>\r\n";
    html += u"</body></html>\r\n";
    return html;
}

String RelationshipsStart() {
    return u"<Relationships xmlns=\"" + String(kPackageRelationshipsNs) + u"\">";
}

// type is appended to the officeDocument relationships namespace after a slash, so "styles"
// becomes that namespace followed by "/styles".
String Relationship(StringView id, StringView type, StringView target) {
    return u"<Relationship Id=\"" + String(id) + u"\" Type=\"" +
           String(kOfficeDocumentRelationshipsNs) + u"/" + String(type) + u"\" Target=\"" +
           String(target) + u"\"/>";
}

// Declares the defaults for .rels and .xml parts; callers append their Override entries and close
// the Types element themselves.
String ContentTypesStart() {
    return u"<Types xmlns=\"" + String(kContentTypesNs) +
           u"\"><Default Extension=\"rels\" "
           u"ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
           u"<Default Extension=\"xml\" ContentType=\"application/xml\"/>";
}

// Most characters a joined SVG line may hold; a single longer word still gets a line of its own.
constexpr int kSvgWrapColumn = 58;

}  // namespace

std::vector<String> NoticeLines(StringView notice) {
    std::vector<String> lines = SplitNoticeLines(notice);
    // Never returns an empty list, so every writer that uses it emits at least one line.
    if (lines.empty()) lines.emplace_back(kEmptyNoticeText);
    return lines;
}

// Each encoding is built fully in memory before anything is written. Ascii keeps code units below
// 128 and writes '?' for every other unit, so "é" becomes "?".
bool WriteEncodedFile(StringView path, StringView text, TTextEncoding encoding) {
    try {
        std::string bytes;
        switch (encoding) {
            case TTextEncoding::Utf8:
                bytes = Utf16ToUtf8(text);
                break;
            case TTextEncoding::Ansi:
                bytes = ToAnsi(text);
                break;
            case TTextEncoding::Ascii:
                bytes.reserve(text.size());
                for (char16_t c : text)
                    bytes += c < 128 ? static_cast<char>(c) : '?';
                break;
        }
        WriteFileBytes(ToBytes(bytes), path);
    } catch (const EAbort&) {
        throw;
    } catch (...) {
        return false;
    }
    // With no exception, the result is whether the file now exists.
    return FileExists(path);
}

bool WriteZipPackage(StringView path, const std::vector<String>& names,
                     const std::vector<String>& contents) {
    // Names and contents pair by index; a count mismatch fails before the disk is touched.
    if (names.size() != contents.size()) return false;
    try {
        // Any old file at the path is removed first, so the archive is built fresh.
        DeleteFileIfAny(path);
        TZipWriter zip(path);
        for (std::size_t i = 0; i < names.size(); ++i)
            zip.Add(Utf16ToUtf8(contents[i]), names[i], TZipCompression::Deflate);
        zip.Close();
    } catch (const EAbort&) {
        throw;
    } catch (...) {
        return false;
    }
    return FileExists(path);
}

bool MakeEmptyHTML(StringView target, StringView notice) {
    return WriteEncodedFile(target, NoticeHTML(NoticeOrDefault(notice)), TTextEncoding::Utf8);
}

bool MakeEmptyXHTML(StringView target, StringView notice) {
    String text =
        u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
        u"<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
        u"\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\r\n"
        u"<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><meta http-equiv=\"Content-Type\" "
        u"content=\"text/html; charset=utf-8\" /><title></title></head><body>\r\n";
    for (const String& line : NoticeLines(NoticeOrDefault(notice)))
        text += EscapeHTMLText(line) + u"<br />\r\n";
    text += u"</body></html>\r\n";
    return WriteEncodedFile(target, text, TTextEncoding::Utf8);
}

// The text is written through ToAnsi. Lines are joined with \par, and a final \par closes the last
// one.
bool MakeEmptyRTF(StringView target, StringView notice) {
    String text =
        u"{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss Arial;}}\r\n"
        u"\\viewkind4\\uc1\\pard\\f0\\fs20 ";
    const std::vector<String> lines = NoticeLines(NoticeOrDefault(notice));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) text += u"\\par\r\n";
        text += EscapeRTFText(lines[i]);
    }
    text += u"\\par\r\n}";
    return WriteEncodedFile(target, text, TTextEncoding::Ansi);
}

// Writes three parts: the content types naming the main document, the package relationship rId1
// pointing to word/document.xml, and the document itself.
bool MakeEmptyDOCX(StringView target, StringView notice) {
    const String decl(kPackageDeclaration);
    const String content_types =
        decl + ContentTypesStart() +
        u"<Override PartName=\"/word/document.xml\" "
        u"ContentType=\"application/"
        u"vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>";
    const String rels = decl + RelationshipsStart() +
                        Relationship(u"rId1", u"officeDocument", u"word/document.xml") +
                        u"</Relationships>";
    String document =
        decl + u"<w:document xmlns:w=\"" + String(kWordprocessingMlNs) + u"\"><w:body>";
    // One paragraph per notice line; xml:space="preserve" keeps leading and trailing spaces.
    for (const String& line : NoticeLines(NoticeOrDefault(notice)))
        document += u"<w:p><w:r><w:t xml:space=\"preserve\">" + EscapeHTMLText(line) +
                    u"</w:t></w:r></w:p>";
    document +=
        u"<w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/>"
        u"<w:pgMar w:top=\"1134\" w:right=\"1134\" w:bottom=\"1134\" w:left=\"1134\" "
        u"w:header=\"0\" w:footer=\"0\" w:gutter=\"0\"/></w:sectPr></w:body></w:document>";
    return WriteZipPackage(target, {u"[Content_Types].xml", u"_rels/.rels", u"word/document.xml"},
                           {content_types, rels, document});
}

bool MakeEmptyXLSX(StringView target, StringView notice) {
    const String decl(kPackageDeclaration);
    const String content_types =
        decl + ContentTypesStart() +
        u"<Override PartName=\"/xl/workbook.xml\" "
        u"ContentType=\"application/"
        u"vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
        u"<Override PartName=\"/xl/worksheets/sheet1.xml\" "
        u"ContentType=\"application/"
        u"vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
        u"<Override PartName=\"/xl/styles.xml\" "
        u"ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>"
        u"</Types>";
    const String rels = decl + RelationshipsStart() +
                        Relationship(u"rId1", u"officeDocument", u"xl/workbook.xml") +
                        u"</Relationships>";
    // The sheet's r:id "rId1" is resolved in workbook_rels, where rId1 is sheet1.xml and rId2 is
    // the styles part; it is not the package-level rId1 in rels.
    const String workbook = decl + u"<workbook xmlns=\"" + String(kSpreadsheetMlNs) +
                            u"\" xmlns:r=\"" + String(kOfficeDocumentRelationshipsNs) +
                            u"\"><sheets><sheet name=\"Info\" sheetId=\"1\" r:id=\"rId1\"/>"
                            u"</sheets></workbook>";
    const String workbook_rels = decl + RelationshipsStart() +
                                 Relationship(u"rId1", u"worksheet", u"worksheets/sheet1.xml") +
                                 Relationship(u"rId2", u"styles", u"styles.xml") +
                                 u"</Relationships>";
    String sheet = decl + u"<worksheet xmlns=\"" + String(kSpreadsheetMlNs) +
                   u"\"><cols><col min=\"1\" max=\"1\" width=\"80\" customWidth=\"1\"/></cols>"
                   u"<sheetData>";
    const std::vector<String> lines = NoticeLines(NoticeOrDefault(notice));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Rows count from 1, so the second line becomes row "2" with its text held inline in cell
        // "A2".
        const String n = IntToStr(static_cast<std::int64_t>(i + 1));
        sheet += u"<row r=\"" + n + u"\"><c r=\"A" + n +
                 u"\" t=\"inlineStr\"><is><t xml:space=\"preserve\">" + EscapeHTMLText(lines[i]) +
                 u"</t></is></c></row>";
    }
    sheet += u"</sheetData></worksheet>";
    // Holds exactly one font, fill, border and cell format, each count attribute set to 1.
    const String styles =
        decl + u"<styleSheet xmlns=\"" + String(kSpreadsheetMlNs) +
        u"\"><fonts count=\"1\"><font><sz val=\"11\"/><name val=\"Calibri\"/></font></fonts>"
        u"<fills count=\"1\"><fill><patternFill patternType=\"none\"/></fill></fills>"
        u"<borders count=\"1\"><border/></borders>"
        u"<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" "
        u"borderId=\"0\"/></cellStyleXfs>"
        u"<cellXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" "
        u"xfId=\"0\"/></cellXfs></styleSheet>";
    return WriteZipPackage(
        target,
        {u"[Content_Types].xml", u"_rels/.rels", u"xl/workbook.xml", u"xl/_rels/workbook.xml.rels",
         u"xl/worksheets/sheet1.xml", u"xl/styles.xml"},
        {content_types, rels, workbook, workbook_rels, sheet, styles});
}

// Each line becomes a "-- " comment after CleanSQLCommentText, so the file holds no statement.
bool MakeEmptySQL(StringView target, StringView notice) {
    String text;
    for (const String& line : NoticeLines(NoticeOrDefault(notice)))
        text += u"-- " + CleanSQLCommentText(line) + String(kCrLf);
    return WriteEncodedFile(target, text, TTextEncoding::Utf8);
}

bool MakeEmptyTeX(StringView target, StringView notice) {
    String text =
        u"\\documentclass[a4paper]{article}\r\n"
        u"\\usepackage[utf8]{inputenc}\r\n"
        u"\\setlength{\\parindent}{0pt}\r\n"
        u"\\begin{document}\r\n";
    // The blank line before each notice line makes it a paragraph of its own.
    for (const String& line : NoticeLines(NoticeOrDefault(notice)))
        text += String(kCrLf) + EscapeTeXText(line) + String(kCrLf);
    // A blank line also ends the last paragraph before \end{document}.
    text += u"\r\n\\end{document}\r\n";
    return WriteEncodedFile(target, text, TTextEncoding::Utf8);
}

// The HTML part is quoted-printable, so the whole file is 7-bit text and is written with the Ascii
// encoding.
bool MakeEmptyMHT(StringView target, StringView notice) {
    std::string text =
        "MIME-Version: 1.0\r\n"
        "Content-Type: multipart/related;\r\n"
        "\ttype=\"text/html\";\r\n"
        "\tboundary=\"----=_NextPart_000_Notice\"\r\n"
        "\r\n"
        "This is a multi-part message in MIME format.\r\n"
        "\r\n"
        "------=_NextPart_000_Notice\r\n"
        "Content-Type: text/html; charset=utf-8\r\n"
        "Content-Transfer-Encoding: quoted-printable\r\n"
        "Content-Location: file:///C:/notice.htm\r\n"
        "\r\n";
    text += QuotedPrintableEncode(Utf16ToUtf8(NoticeHTML(NoticeOrDefault(notice))));
    text += "\r\n------=_NextPart_000_Notice--\r\n";
    // Each byte of the narrow text is widened to one UTF-16 unit, which the Ascii encoding turns
    // back into the same byte.
    return WriteEncodedFile(target, String(text.begin(), text.end()), TTextEncoding::Ascii);
}

// The whole notice is escaped into one Info element, line breaks included, without splitting.
// Write errors pass to the caller because there is no try block.
void MakeEmptyXML(StringView target, StringView notice) {
    const String text =
        u"<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<Info>\r\n" +
        EscapeXMLText(NoticeOrDefault(notice)) + u"\r\n</Info>\r\n";
    WriteFileBytes(ToBytes(kUtf8Bom + Utf16ToUtf8(text)), target);
}

bool MakeEmptySVG(StringView target, StringView notice) {
    // Wrapping works per notice line: words separated by single spaces are joined while the joined
    // line stays within kSvgWrapColumn characters.
    const String whole = NoticeOrDefault(notice);
    std::vector<String> lines;
    bool wrapped = false;
    for (const String& notice_line : SplitNoticeLines(whole)) {
        String current;
        std::size_t start = 0;
        // Every single space cuts, so a run of spaces yields empty words.
        while (true) {
            const std::size_t space = notice_line.find(u' ', start);
            const StringView word =
                StringView(notice_line)
                    .substr(start, space == String::npos ? String::npos : space - start);
            // The first word of a line is taken whole, so a word longer than kSvgWrapColumn is
            // never cut.
            if (current.empty()) {
                current = word;
            } else if (current.size() + 1 + word.size() > kSvgWrapColumn) {
                lines.push_back(current);
                current = word;
                wrapped = true;
            } else {
                current += u' ';
                current += word;
            }
            if (space == String::npos) break;
            start = space + 1;
        }
        lines.push_back(current);
    }
    // Only a notice with no text before its first NUL leaves no lines; adding one empty line keeps
    // the sizes below defined.
    if (lines.empty()) lines.emplace_back();

    std::size_t longest = 1;
    for (const String& line : lines)
        longest = std::max(longest, line.size());
    // Width is 9 units per character of the longest line plus 36, height 22 per line plus 40, with
    // floors of 300 and 100. For example, 3 lines with the longest at 50 characters give 486 wide
    // and max(100, 106) = 106 high.
    const String width = IntToStr(std::max<std::int64_t>(300, 9 * longest + 36));
    const String height = IntToStr(std::max<std::int64_t>(100, 22 * lines.size() + 40));

    String text =
        u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<svg "
        u"xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
        width + u"\" height=\"" + height + u"\" viewBox=\"0 0 " + width + u" " + height +
        u"\">\r\n";
    // When any line was wrapped, the unwrapped notice is kept in a desc element.
    if (wrapped) text += u"<desc>" + EscapeXMLText(whole) + u"</desc>\r\n";
    // Baselines lie 22 units apart starting from y = 32, the same step the height uses.
    for (std::size_t i = 0; i < lines.size(); ++i)
        text += u"<text x=\"18\" y=\"" + IntToStr(static_cast<std::int64_t>(32 + 22 * i)) +
                u"\" font-family=\"Verdana\" font-size=\"16\">" + EscapeXMLText(lines[i]) +
                u"</text>\r\n";
    text += u"</svg>\r\n";
    // Unlike the other bool writers, a write error here is raised rather than returned.
    WriteFileBytes(ToBytes(kUtf8Bom + Utf16ToUtf8(text)), target);
    return FileExists(target);
}

// Writes an OpenDocument package of mimetype, manifest, styles and content, with body placed
// inside office:body. media_type goes both into the mimetype entry and into the manifest's root
// entry. Success is judged by a non-empty file once the writer is gone, and an empty result is
// deleted.
bool MakeEmptyODF(StringView target, StringView media_type, StringView body) {
    const String decl(kOdfDeclaration);
    const String content =
        decl +
        u"<office:document-content "
        u"xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
        u"xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" "
        u"xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
        u"xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
        u"xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\" "
        u"office:version=\"1.2\">\n"
        u"  <office:body>\n" +
        String(body) +
        u"  </office:body>\n"
        u"</office:document-content>\n";
    const String styles =
        decl +
        u"<office:document-styles "
        u"xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
        u"xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" "
        u"xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
        u"xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\" "
        u"office:version=\"1.2\">\n"
        u"  <office:styles>\n"
        u"    <style:default-style style:family=\"paragraph\">\n"
        u"      <style:text-properties fo:font-family=\"Liberation Serif\" "
        u"fo:font-size=\"12pt\"/>\n"
        u"    </style:default-style>\n"
        u"    <style:style style:name=\"Standard\" style:family=\"paragraph\" "
        u"style:class=\"text\"/>\n"
        u"  </office:styles>\n"
        u"  <office:automatic-styles>\n"
        u"    <style:page-layout style:name=\"PL1\">\n"
        u"      <style:page-layout-properties fo:page-width=\"8.27in\" "
        u"fo:page-height=\"11.69in\" style:print-orientation=\"portrait\" "
        u"fo:margin-top=\"0.79in\" fo:margin-bottom=\"0.79in\" fo:margin-left=\"0.79in\" "
        u"fo:margin-right=\"0.79in\"/>\n"
        u"    </style:page-layout>\n"
        u"  </office:automatic-styles>\n"
        u"  <office:master-styles>\n"
        u"    <style:master-page style:name=\"Standard\" style:page-layout-name=\"PL1\"/>\n"
        u"  </office:master-styles>\n"
        u"</office:document-styles>\n";
    const String manifest =
        decl +
        u"<manifest:manifest "
        u"xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\" "
        u"manifest:version=\"1.2\">\n"
        u"  <manifest:file-entry manifest:full-path=\"/\" manifest:version=\"1.2\" "
        u"manifest:media-type=\"" +
        String(media_type) +
        u"\"/>\n"
        u"  <manifest:file-entry manifest:full-path=\"content.xml\" "
        u"manifest:media-type=\"text/xml\"/>\n"
        u"  <manifest:file-entry manifest:full-path=\"styles.xml\" "
        u"manifest:media-type=\"text/xml\"/>\n"
        u"</manifest:manifest>\n";

    std::optional<TZipWriter> zip;
    try {
        DeleteFileIfAny(target);
        // The writer lives in an optional, so the handler below can tell whether it was opened
        // before the error and close it.
        zip.emplace(target);
        // Readers find the package type as the stored first entry.
        zip->Add(Utf16ToUtf8(media_type), u"mimetype", TZipCompression::Stored);
        zip->Add(Utf16ToUtf8(manifest), u"META-INF/manifest.xml", TZipCompression::Deflate);
        zip->Add(Utf16ToUtf8(styles), u"styles.xml", TZipCompression::Deflate);
        zip->Add(Utf16ToUtf8(content), u"content.xml", TZipCompression::Deflate);
        zip->Close();
    } catch (const EAbort&) {
        throw;
    } catch (...) {
        // A failure is recorded as an info note for the target rather than raised; only EAbort
        // escapes.
        InfoNoteForTarget(u"MakeEmptyODF failed: " + CurrentErrorMessage(), target);
        try {
            if (zip) zip->Close();
        } catch (const EAbort&) {
            throw;
        } catch (...) {
        }
    }
    // The writer is destroyed before the size check, so the check sees no writer still holding the
    // file.
    zip.reset();
    if (FileSize64(target) > 0) return true;
    DeleteFileIfAny(target);
    return false;
}

// Uses SplitNoticeLines with its own empty line, so a notice with no text before a NUL yields one
// empty paragraph instead of the default text.
bool MakeEmptyODT(StringView target, StringView notice) {
    String body = u"    <office:text>\n";
    std::vector<String> lines = SplitNoticeLines(NoticeOrDefault(notice));
    if (lines.empty()) lines.emplace_back();
    for (const String& line : lines) {
        // Lines that are blank after trimming become empty paragraphs.
        if (Trim(line).empty())
            body += u"      <text:p text:style-name=\"Standard\"/>\n";
        else
            body += u"      <text:p text:style-name=\"Standard\">" + EscapeXMLText(line) +
                    u"</text:p>\n";
    }
    body += u"    </office:text>\n";
    return MakeEmptyODF(target, u"application/vnd.oasis.opendocument.text", body);
}

// Same line handling as MakeEmptyODT, with one row per line in a one-column table named Info;
// blank lines give empty cells.
bool MakeEmptyODS(StringView target, StringView notice) {
    String body =
        u"    <office:spreadsheet>\n"
        u"      <table:table table:name=\"Info\">\n"
        u"        <table:table-column/>\n";
    std::vector<String> lines = SplitNoticeLines(NoticeOrDefault(notice));
    if (lines.empty()) lines.emplace_back();
    for (const String& line : lines) {
        if (Trim(line).empty())
            body += u"        <table:table-row><table:table-cell/></table:table-row>\n";
        else
            body +=
                u"        <table:table-row><table:table-cell office:value-type=\"string\">"
                u"<text:p>" +
                EscapeXMLText(line) + u"</text:p></table:table-cell></table:table-row>\n";
    }
    body +=
        u"      </table:table>\n"
        u"    </office:spreadsheet>\n";
    return MakeEmptyODF(target, u"application/vnd.oasis.opendocument.spreadsheet", body);
}

bool MakeEmptyJSON(StringView target, StringView notice) {
    // Deleted first, so the size check at the end reflects only this write.
    DeleteFileIfAny(target);
    try {
        // The whole notice is one JSON string under "Info", with its line breaks left to
        // EscapeJSONText.
        const String text =
            u"{\n  \"Info\": \"" + EscapeJSONText(NoticeOrDefault(notice)) + u"\"\n}\n";
        WriteFileBytes(ToBytes(Utf16ToUtf8(text)), target);
    } catch (const EAbort&) {
        throw;
    } catch (...) {
        InfoNoteForTarget(u"MakeEmptyJSON failed: " + CurrentErrorMessage(), target);
    }
    // A failed write returns false instead of raising, except for EAbort.
    return FileSize64(target) > 0;
}

// Writes the notice as a text file and packs that file into a zip, both named from target with new
// extensions; the text file stays beside the archive.
void MakeTextAndZip(StringView target, StringView notice) {
    const String text_file = ChangeFileExt(target, u".txt");
    // Errors writing the text file pass to the caller before any archive work starts.
    WriteTextFile(NoticeOrDefault(notice), text_file, false);
    const String zip_file = ChangeFileExt(target, u".zip");
    DeleteFileIfAny(zip_file);
    String part;
    // The archive is written into a part file and committed to zip_file only after Close succeeds.
    const int part_fd = CreatePartFile(zip_file, part);
    try {
        TZipWriter zip(part_fd);
        const Bytes content = ReadFileBytes(text_file);
        zip.Add(std::string(content.begin(), content.end()), FileNameOf(text_file),
                TZipCompression::Deflate);
        zip.Close();
    } catch (...) {
        // No half-written archive may stay behind, also when the run is cancelled.
        DropPartFile(part);
        throw;
    }
    CommitPartFile(part, zip_file);
}

}  // namespace tolvrek
