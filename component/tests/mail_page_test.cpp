// The message page as a reader sees it: which part is the body, its direction, RTF and
// plain-text bodies, winmail.dat, charsets, attachment names and forms.
#include <glib.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "component/charset.h"
#include "component/compressed_rtf.h"
#include "component/html_sanitizer.h"
#include "component/mail_message.h"
#include "component/mail_render.h"
#include "component/msg_reader.h"
#include "component/rtf_html.h"
#include "component/safe_name.h"
#include "component/tests/msg_builder.h"
#include "component/tests/tnef_builder.h"

namespace tolvrek::component {
namespace {

// The explicit length of 16 is needed because the bytes include NULs; constructing from a plain
// char pointer would stop at the first one.
const std::string kPng("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16);

// A sentence of Russian in windows-1251, long enough for the detector.
const std::string kLongRussian =
    "\xDD\xF2\xEE \xEF\xE8\xF1\xFC\xEC\xEE \xED\xE0\xEF\xE8\xF1\xE0\xED\xEE \xED\xE0 "
    "\xF0\xF3\xF1\xF1\xEA\xEE\xEC \xFF\xE7\xFB\xEA\xE5, \xF7\xF2\xEE\xE1\xFB "
    "\xEF\xF0\xEE\xE2\xE5\xF0\xE8\xF2\xFC \xEE\xEF\xF0\xE5\xE4\xE5\xEB\xE5\xED\xE8\xE5 "
    "\xEA\xEE\xE4\xE8\xF0\xEE\xE2\xEA\xE8 \xF2\xE5\xEA\xF1\xF2\xE0 \xE1\xE5\xE7 "
    "\xEC\xE5\xF2\xEA\xE8.";

// find returns 0 for an empty part, so an empty expectation always matches.
bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// g_base64_encode returns a newly allocated string, which is copied into out before g_free
// releases it.
std::string Base64(const std::string& bytes) {
    gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    std::string out = encoded;
    g_free(encoded);
    return out;
}

// Parses with HTML preferred and renders the page. keep lets the caller inspect the parsed message
// afterwards. listed, when given, receives the attachments the page lists.
std::string Page(const std::string& eml, std::vector<const MailAttachment*>* listed = nullptr,
                 MailMessage* keep = nullptr) {
    MailMessage local;
    MailMessage& message = keep ? *keep : local;
    EXPECT_TRUE(ReadMailMessage(eml, true, message));
    return RenderHtml(message, listed);
}

// The body of the page, between the header table and the attachment list.
std::string BodyOf(const std::string& page) {
    // Everything from the body div to the end is returned, so the attachment list is included. An
    // empty string when the div is absent makes body checks fail instead of matching the header
    // table.
    const size_t start = page.find("<div class=\"zx-body\">");
    return start == std::string::npos ? std::string() : page.substr(start);
}

// A multipart/related message: the picture first, the text/html root found as the
// related part's type or its start parameter; the picture named by location.
std::string RelatedMessage(const std::string& related_params, const std::string& html_headers,
                           const std::string& picture_headers, const std::string& html) {
    // The picture comes first and the HTML part second. The root therefore cannot be taken as the
    // first part and must be found through the type or start parameter. The picture is sent as
    // base64 of kPng.
    return "From: a@example.org\r\nSubject: related\r\nMIME-Version: 1.0\r\n"
           "Content-Type: multipart/related; boundary=r; " +
           related_params +
           "\r\n\r\n--r\r\nContent-Type: image/png\r\nContent-Transfer-Encoding: base64\r\n" +
           picture_headers + "\r\n" + Base64(kPng) +
           "\r\n--r\r\nContent-Type: text/html; charset=utf-8\r\n" + html_headers + "\r\n" + html +
           "\r\n--r--\r\n";
}

// In each case the picture must appear inline as a data URI and must not be listed, even when the
// root itself is marked as an attachment.
TEST(MailPage, RelatedRootAndPicturesByLocation) {
    struct Case {
        const char* name;
        std::string eml;
    };
    const Case cases[] = {
        {"type parameter, relative location",
         RelatedMessage("type=\"text/html\"", "", "Content-Location: image1\r\n",
                        "<p>def <img src=\"image1\"></p>")},
        {"start parameter",
         RelatedMessage("start=\"<root@x>\"", "Content-ID: <root@x>\r\n",
                        "Content-Location: image1\r\n", "<p>def <img src=\"image1\"></p>")},
        {"absolute location",
         RelatedMessage("type=\"text/html\"", "",
                        "Content-Location: http://example.org/pics/a.png\r\n",
                        "<p>def <img src=\"http://example.org/pics/a.png\"></p>")},
        {"relative to Content-Base",
         RelatedMessage("type=\"text/html\"", "Content-Base: http://example.org/mail/\r\n",
                        "Content-Location: http://example.org/mail/img/a.png\r\n",
                        "<p>def <img src=\"img/a.png\"></p>")},
        {"relative to the root's location",
         RelatedMessage("type=\"text/html\"",
                        "Content-Location: http://example.org/mail/page.html\r\n",
                        "Content-Location: img/a.png\r\n", "<p>def <img src=\"img/a.png\"></p>")},
        {"cid beside locations", RelatedMessage("type=\"text/html\"", "", "Content-ID: <p@x>\r\n",
                                                "<p>def <img src=\"cid:p@x\"></p>")},
        {"root marked as attachment",
         RelatedMessage("type=\"text/html\"", "Content-Disposition: attachment; filename=a.htm\r\n",
                        "Content-Location: image1\r\n", "<p>def <img src=\"image1\"></p>")},
    };
    // listed is filled by RenderHtml through Page. It must stay empty, matching the missing
    // attachments div.
    for (const Case& c : cases) {
        std::vector<const MailAttachment*> listed;
        const std::string page = Page(c.eml, &listed);
        const std::string body = BodyOf(page);
        EXPECT_TRUE(Has(body, "def ")) << c.name;
        EXPECT_TRUE(Has(body, "<img src=\"data:image/png;base64," + Base64(kPng) + "\">"))
            << c.name << "\n"
            << body;
        EXPECT_FALSE(Has(page, "<div class=\"zx-attachments\">")) << c.name;
        EXPECT_TRUE(listed.empty()) << c.name;
    }
    // A picture the body does not show stays in the list; a remote picture is not loaded.
    const std::string unused =
        Page(RelatedMessage("type=\"text/html\"", "", "Content-Location: image1\r\n",
                            "<p>def <img src=\"image2\"></p>"));
    EXPECT_TRUE(Has(unused, "<div class=\"zx-attachments\">"));
    EXPECT_FALSE(Has(BodyOf(unused), "image2"));
}

// The cases show the resolution rules. An empty or scheme-less base returns the reference
// unchanged, and an absolute reference wins over any base. A scheme-relative reference takes the
// base's scheme. A leading "/" replaces the whole path, and a base with no path gains "/" before
// the reference.
TEST(MailPage, ResolvesLocationsAgainstTheirBase) {
    struct Case {
        const char *base, *reference, *expected;
    };
    const Case cases[] = {
        {"", "image1", "image1"},
        {"http://example.org/a/b.html", "c.png", "http://example.org/a/c.png"},
        {"http://example.org/a/b.html", "./c.png", "http://example.org/a/c.png"},
        {"http://example.org/a/b.html", "/c.png", "http://example.org/c.png"},
        {"http://example.org/a/b.html", "//cdn.example.org/c.png", "http://cdn.example.org/c.png"},
        {"http://example.org", "c.png", "http://example.org/c.png"},
        {"http://example.org/a/", "https://other.example/x", "https://other.example/x"},
        {"relative/base/", "c.png", "c.png"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ResolveMailUrl(c.base, c.reference), c.expected) << c.base << " " << c.reference;
}

// The html element's dir and lang move onto the zx-html div, and inner elements keep their own
// dir.
TEST(MailPage, DirectionAndLanguageOfTheMailAreKept) {
    const std::string arabic = "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7";  // "marhaban"
    const std::string page = Page(
        "From: a@example.org\r\nSubject: rtl\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
        "<html dir=\"rtl\" lang=\"ar\"><body><p>" +
        arabic + "</p><p dir=\"ltr\">English</p></body></html>");
    EXPECT_TRUE(Has(page, "<div class=\"zx-html\" dir=\"rtl\" lang=\"ar\"><p>" + arabic))
        << BodyOf(page);
    EXPECT_TRUE(Has(page, "<p dir=\"ltr\">English</p>"));

    // The body's own attributes win over the html element's; odd values are dropped.
    HtmlRootAttributes root;
    // The fourth argument receives the root attributes. The body's dir wins over the html
    // element's. The body's lang holds a quote and spaces, so it is rejected and the html
    // element's "he" is kept.
    SanitizeHtml("<html dir=rtl lang=he><body dir=ltr lang='x\" onload=y'>t", {}, {}, &root);
    EXPECT_EQ(root.dir, "ltr");
    EXPECT_EQ(root.lang, "he");
}

// A body in a Chinese, Japanese or Korean charset tells the page its language, so that
// Han characters take that language's glyph forms; a language the mail names wins.
TEST(MailPage, TheCharsetOfACjkBodyGivesThePageItsLanguage) {
    // CJK charsets map to ja, zh-Hans, zh-Hant or ko, including the Korean alias label. A lang
    // attribute in the mail overrides the charset. utf-8 and a Latin charset add no lang.
    // Plain-text divs always carry dir="auto" while HTML divs do not.
    struct Case {
        const char* content_type;
        std::string body;
        const char* div;  // the start of the body's div on the page
    } cases[] = {
        {"text/plain; charset=iso-2022-jp", "\x1B$B4A;z\x1B(B",
         "<div class=\"zx-plain\" dir=\"auto\" lang=\"ja\">"},
        {"text/html; charset=Shift_JIS", "<p>\x8A\xBF\x8E\x9A</p>", "<div class=\"zx-html\" lang=\"ja\">"},
        {"text/html; charset=EUC-JP", "<p>\xB4\xC1\xBB\xFA</p>", "<div class=\"zx-html\" lang=\"ja\">"},
        {"text/plain; charset=gb2312", "\xBA\xBA\xD7\xD6", "<div class=\"zx-plain\" dir=\"auto\" lang=\"zh-Hans\">"},
        {"text/html; charset=GB18030", "<p>\xBA\xBA\xD7\xD6</p>", "<div class=\"zx-html\" lang=\"zh-Hans\">"},
        {"text/html; charset=big5", "<p>\xBA\x7E\xA6\x72</p>", "<div class=\"zx-html\" lang=\"zh-Hant\">"},
        {"text/html; charset=euc-kr", "<p>\xC7\xD1\xB1\xB9</p>", "<div class=\"zx-html\" lang=\"ko\">"},
        {"text/html; charset=ks_c_5601-1987", "<p>\xC7\xD1\xB1\xB9</p>", "<div class=\"zx-html\" lang=\"ko\">"},
        {"text/html; charset=gb2312", "<html lang=\"zh-TW\"><p>\xBA\xBA</p></html>",
         "<div class=\"zx-html\" lang=\"zh-TW\">"},
        {"text/html; charset=utf-8", "<p>\xE6\xBC\xA2\xE5\xAD\x97</p>", "<div class=\"zx-html\">"},
        {"text/plain; charset=iso-8859-1", "caf\xE9", "<div class=\"zx-plain\" dir=\"auto\">"},
    };
    for (const Case& c : cases) {
        const std::string page = Page(std::string("From: a@example.org\r\nSubject: cjk\r\n") +
                                      "Content-Type: " + c.content_type + "\r\n\r\n" + c.body + "\r\n");
        EXPECT_TRUE(Has(BodyOf(page), c.div)) << c.content_type << "\n" << BodyOf(page);
    }
}

// action, method, target, formaction and formmethod are removed. Inputs and textareas become
// readonly and disabled, and select, option and button become disabled. Names, values and the
// button's type survive.
TEST(MailPage, FormsAreInert) {
    const std::string out = SanitizeHtml(
        "<form action=\"http://evil.example/post\" method=post target=_blank>"
        "<input name=q value=v formaction=\"http://evil.example/x\">"
        "<textarea name=t>text</textarea><select name=s><option>1</option></select>"
        "<button type=submit formmethod=get>Send</button></form>",
        {});
    EXPECT_EQ(out,
              "<form><input name=\"q\" value=\"v\" readonly disabled>"
              "<textarea readonly disabled>text</textarea><select name=\"s\" disabled>"
              "<option disabled>1</option></select>"
              "<button type=\"submit\" disabled>Send</button></form>");
}

// Twips become points by dividing by 20.
TEST(MailPage, RtfBodyAsAMailClientShowsIt) {
    // Two paragraphs with no space after: no gap between them.
    RtfHtml two = RtfToHtml("{\\rtf1\\ansi\\pard\\sa0 First\\par Second\\par}", 1252);
    EXPECT_EQ(two.html,
              "<p style=\"margin:0pt 0pt 0pt 0pt;\">First</p>\n"
              "<p style=\"margin:0pt 0pt 0pt 0pt;\">Second</p>\n");
    // Spacing, indents and alignment as given.
    EXPECT_EQ(
        RtfToHtml("{\\rtf1\\pard\\sb120\\sa240\\li720\\fi-360\\qc\\sl360\\slmult1 x\\par}", 1252)
            .html,
        "<p style=\"margin:6pt 0pt 12pt 36pt;text-indent:-18pt;text-align:center;"
        "line-height:150%;\">x</p>\n");

    // A table with the same cells and their widths.
    RtfHtml table = RtfToHtml(
        "{\\rtf1\\trowd\\cellx1440\\cellx4320\\intbl A\\cell B\\cell\\row"
        "\\trowd\\cellx1440\\cellx4320\\intbl C\\cell D\\cell\\row\\pard after\\par}",
        1252);
    EXPECT_EQ(table.html,
              "<table border=\"1\" cellspacing=\"0\" cellpadding=\"4\" "
              "style=\"border-collapse:collapse;\">\n"
              "<tr><td style=\"width:72pt;\">A</td><td style=\"width:144pt;\">B</td></tr>\n"
              "<tr><td style=\"width:72pt;\">C</td><td style=\"width:144pt;\">D</td></tr>\n"
              "</table>\n<p style=\"margin:0pt 0pt 0pt 0pt;\">after</p>\n");

    // Fonts, sizes, colours, strike, links.
    RtfHtml styled = RtfToHtml(
        "{\\rtf1\\deff0{\\fonttbl{\\f0\\fswiss Arial;}{\\f1\\froman{\\*\\panose 0}Times "
        "New Roman;}}{\\colortbl;\\red255\\green0\\blue0;\\red0\\green0\\blue255;}"
        "\\f1\\fs28\\cf1\\highlight2 R\\plain\\strike S\\strike0 "
        "{\\field{\\*\\fldinst{HYPERLINK \"https://example.org/a\"}}{\\fldrslt{\\ul link}}}\\par}",
        1252);
    EXPECT_EQ(styled.html,
              "<div style=\"font-family:'Arial',sans-serif;\">\n"
              "<p style=\"margin:0pt 0pt 0pt 0pt;\"><span style=\"font-family:'Times New "
              "Roman',serif;font-size:14pt;color:#ff0000;background-color:#0000ff;\">R</span>"
              "<s>S</s><a href=\"https://example.org/a\"><u>link</u></a></p>\n</div>\n");

    // Bulleted and numbered lists.
    RtfHtml lists = RtfToHtml(
        "{\\rtf1{\\pntext\\'b7\\tab}\\pard\\li720\\fi-360 one\\par{\\pntext\\'b7\\tab}two\\par"
        "\\pard{\\listtext 3.\\tab}\\li720\\fi-360 three\\par\\pard plain\\par}",
        1252);
    EXPECT_EQ(lists.html,
              "<ul style=\"margin:0pt 0pt 0pt 18pt;padding-left:18pt;\">\n"
              "<li style=\"margin:0pt 0pt 0pt 0pt;\">one</li>\n"
              "<li style=\"margin:0pt 0pt 0pt 0pt;\">two</li>\n</ul>\n"
              "<ol start=\"3\" style=\"margin:0pt 0pt 0pt 18pt;padding-left:18pt;\">\n"
              "<li style=\"margin:0pt 0pt 0pt 0pt;\">three</li>\n</ol>\n"
              "<p style=\"margin:0pt 0pt 0pt 0pt;\">plain</p>\n");

    // Pictures: PNG shown at its size, metafiles as a marked box.
    RtfHtml pictures = RtfToHtml(
        "{\\rtf1{\\pict\\pngblip\\picwgoal1440\\pichgoal720 89504e47}"
        "{\\pict\\emfblip\\picwgoal200\\pichgoal200 0102}}",
        1252);
    ASSERT_EQ(pictures.pictures.size(), 1u);
    EXPECT_EQ(pictures.pictures[0].data, "\x89PNG");
    EXPECT_TRUE(Has(pictures.html,
                    "<img src=\"cid:rtf-picture-1\" alt=\"\" "
                    "style=\"width:72pt;height:36pt;\">"))
        << pictures.html;
    EXPECT_TRUE(Has(pictures.html, "title=\"Windows metafile picture, not shown\""));
}

TEST(MailPage, RtfPictureShowsOnThePage) {
    std::string hex;
    // Each byte becomes two lowercase hex digits. The buffer of 3 holds those two digits and the
    // terminating NUL.
    for (unsigned char b : kPng) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", b);
        hex += pair;
    }
    const std::string rtf = "{\\rtf1\\ansi Look:{\\pict\\pngblip " + hex + "}\\par}";
    // CompressRtfLiterals packs the RTF as compressed RTF for the message's binary property.
    // ReadMsgMessage reports success with an empty error string. The picture must then appear
    // inline in the page rather than in an attachment list.
    const std::string msg = testing::MsgStorage()
                                .Unicode(0x001A, u"IPM.Note")
                                .Unicode(0x0037, u"RTF picture")
                                .Binary(0x1009, CompressRtfLiterals(rtf))
                                .Build();
    MailMessage message;
    ASSERT_EQ(ReadMsgMessage(msg, true, message), "");
    const std::string page = RenderHtml(message);
    EXPECT_TRUE(Has(page, "Look:<img src=\"data:image/png;base64," + Base64(kPng) + "\""))
        << BodyOf(page);
    EXPECT_FALSE(Has(page, "<div class=\"zx-attachments\">"));
}

TEST(MailPage, PlainTextReadsWell) {
    MailMessage message;
    const std::string page = Page(
        "From: a@example.org\r\nSubject: flowed\r\n"
        "Content-Type: text/plain; charset=utf-8; format=flowed\r\n\r\n"
        "This paragraph was wrapped by the \r\nsender's mail program at seventy-eight \r\n"
        "columns.\r\n\r\n> quoted \r\n> text\r\n>> older\r\n> back\r\nSee https://example.org/"
        "a?b=1. Or write to bob.smith@example.org, or www.example.net\r\n",
        nullptr, &message);
    ASSERT_EQ(message.body.size(), 1u);
    EXPECT_TRUE(Has(message.body[0].text,
                    "This paragraph was wrapped by the sender's mail program at seventy-eight "
                    "columns.\n\n"));
    const std::string body = BodyOf(page);
    EXPECT_TRUE(Has(body,
                    "<blockquote class=\"zx-quote\">quoted text\n"
                    "<blockquote class=\"zx-quote\">older</blockquote>back</blockquote>"))
        << body;
    EXPECT_TRUE(
        Has(body, "See <a href=\"https://example.org/a?b=1\">https://example.org/a?b=1</a>."));
    EXPECT_TRUE(Has(body, "<a href=\"mailto:bob.smith@example.org\">bob.smith@example.org</a>,"));
    EXPECT_TRUE(Has(body, "<a href=\"http://www.example.net\">www.example.net</a>"));
    // A word too long for a line gets break opportunities; its text stays whole.
    const std::string token(100, 'x');
    const std::string long_line = BodyOf(Page("From: a@example.org\r\nSubject: l\r\n\r\nshort " +
                                              token + " https://example.org/" + token + "\r\n"));
    EXPECT_TRUE(Has(long_line, "short " + std::string(20, 'x') + "<wbr>")) << long_line;
    std::string joined = long_line;
    // Each pass erases one five-character "<wbr>" until none is left.
    for (size_t at; (at = joined.find("<wbr>")) != std::string::npos;)
        joined.erase(at, 5);
    EXPECT_TRUE(Has(joined, "short " + token + " <a href=\"https://example.org/" + token + "\">"));
    EXPECT_TRUE(Has(joined, ">https://example.org/" + token + "</a>"));
    // DelSp: the blank before a soft break was added by the sender and goes.
    EXPECT_EQ(UnwrapFlowedText("Zusammen \ngesetzt\n", true), "Zusammengesetzt\n");
    // Hostile quoting depth is bounded.
    const std::string deep =
        Page("From: a@example.org\r\nSubject: q\r\n\r\n" + std::string(5000, '>') + " x\r\n");
    size_t blocks = 0;
    for (size_t at = deep.find("<blockquote"); at != std::string::npos;
         at = deep.find("<blockquote", at + 1))
        ++blocks;
    EXPECT_EQ(blocks, 32u);
}

// A long TNEF name wins over the short one, and an empty long name falls back to the short one.
// The MIME type follows the extension, and 10 is the length of "some notes". The RTF inside
// becomes the body, and winmail.dat itself appears nowhere on the page.
TEST(MailPage, WinmailDatIsOpened) {
    const std::string rtf = "{\\rtf1\\ansi\\pard Body from the RTF\\par}";
    testing::TnefBuilder tnef;
    tnef.CompressedRtf(CompressRtfLiterals(rtf))
        .File("REPORT~1.PDF", "Quarterly report.pdf", "%PDF-1.4 report")
        .File("notes.txt", "", "some notes");
    const std::string eml =
        "From: a@example.org\r\nSubject: tnef\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=b\r\n\r\n"
        "--b\r\nContent-Type: application/ms-tnef; name=winmail.dat\r\n"
        "Content-Disposition: attachment; filename=winmail.dat\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\n" +
        Base64(tnef.bytes()) + "\r\n--b--\r\n";
    MailMessage message;
    ASSERT_TRUE(ReadMailMessage(eml, true, message, AttachmentData::kKeep));
    ASSERT_EQ(message.attachments.size(), 2u);
    EXPECT_EQ(message.attachments[0].name, "Quarterly report.pdf");
    EXPECT_EQ(message.attachments[0].mime_type, "application/pdf");
    EXPECT_EQ(message.attachments[0].data, "%PDF-1.4 report");
    EXPECT_EQ(message.attachments[1].name, "notes.txt");
    EXPECT_EQ(message.attachments[1].size, 10u);
    const std::string page = RenderHtml(message);
    EXPECT_TRUE(Has(BodyOf(page), "Body from the RTF")) << BodyOf(page);
    EXPECT_FALSE(Has(page, "winmail.dat"));

    // A stream damaged at its end yields what comes before the damage.
    std::string cut = tnef.bytes();
    // XOR with 0x55 always changes the last byte, so the stream is damaged only at its end.
    cut.back() = static_cast<char>(cut.back() ^ 0x55);
    MailMessage partial;
    // The message is rebuilt from the text before the original base64, followed by the damaged
    // stream's base64. The first file and the RTF body, which come before the damage, must
    // survive.
    ASSERT_TRUE(ReadMailMessage(
        eml.substr(0, eml.find(Base64(tnef.bytes()))) + Base64(cut) + "\r\n--b--\r\n", true,
        partial, AttachmentData::kKeep));
    ASSERT_GE(partial.attachments.size(), 1u);
    EXPECT_EQ(partial.attachments[0].name, "Quarterly report.pdf");
    EXPECT_EQ(partial.attachments[0].data, "%PDF-1.4 report");
    EXPECT_TRUE(Has(BodyOf(RenderHtml(partial)), "Body from the RTF"));

    // A stream that is not TNEF stays an attachment of its own.
    MailMessage damaged;
    std::string broken = eml;
    // The first eight base64 characters, which are the first six decoded bytes, are overwritten,
    // so the stream no longer starts as TNEF and is kept as winmail.dat.
    broken.replace(broken.find(Base64(tnef.bytes())), 8, "AAAAAAAA");
    ASSERT_TRUE(ReadMailMessage(broken, true, damaged));
    ASSERT_EQ(damaged.attachments.size(), 1u);
    EXPECT_EQ(damaged.attachments[0].name, "winmail.dat");
}

// The <meta> charset wins over a wrong header label, and the page records the conflict in an
// x-charset-note meta with the angle brackets escaped.
TEST(MailPage, CharsetsFollowWhatTheBytesAre) {
    // windows-1251 text under a wrong iso-8859-1 label, with a correct <meta>.
    const std::string russian = "\xCF\xF0\xE8\xE2\xE5\xF2, \xEC\xE8\xF0";  // "Privet, mir"
    const std::string russian_utf8 =
        "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, \xD0\xBC\xD0\xB8\xD1\x80";
    const std::string page = Page(
        "From: a@example.org\r\nSubject: cp1251\r\n"
        "Content-Type: text/html; charset=iso-8859-1\r\n\r\n"
        "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; "
        "charset=windows-1251\"></head><body><p>" +
        russian + "</p></body></html>");
    EXPECT_TRUE(Has(BodyOf(page), "<p>" + russian_utf8 + "</p>")) << BodyOf(page);
    EXPECT_TRUE(Has(page,
                    "<meta name=\"x-charset-note\" content=\"The HTML body is labelled "
                    "iso-8859-1 but its &lt;meta&gt; names windows-1251; read as "
                    "windows-1251.\">"))
        << page.substr(0, 600);

    // Raw 8-bit headers: UTF-8 when valid, else the message's charset.
    MailMessage raw;
    // Raw 8-bit header bytes that are valid UTF-8 are kept as they are and add no charset note.
    ASSERT_TRUE(
        ReadMailMessage("From: =?utf-8?Q?J=C3=BCrgen?= <j@example.org>\r\n"
                        "Subject: Gr\xC3\xBC\xC3\x9F"
                        "e aus K\xC3\xB6ln\r\n\r\nx\r\n",
                        true, raw));
    EXPECT_EQ(raw.subject,
              "Gr\xC3\xBC\xC3\x9F"
              "e aus K\xC3\xB6ln");
    EXPECT_EQ(raw.from, "J\xC3\xBCrgen <j@example.org>");
    EXPECT_TRUE(raw.charset_notes.empty());
    MailMessage legacy;
    // Header bytes that are not valid UTF-8 are decoded with the body's charset, and that adds a
    // charset note.
    ASSERT_TRUE(ReadMailMessage(
        "From: \xCF\xF0\xE8\xE2\xE5\xF2 <r@example.org>\r\nSubject: " + russian +
            "\r\nContent-Type: text/plain; charset=windows-1251\r\n\r\n" + russian + "\r\n",
        true, legacy));
    EXPECT_EQ(legacy.subject, russian_utf8);
    EXPECT_EQ(legacy.from, "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 <r@example.org>");
    EXPECT_EQ(legacy.body[0].text, russian_utf8 + "\n");
    EXPECT_FALSE(legacy.charset_notes.empty());

    // The ladder for parts without a usable label.
    struct Case {
        std::string bytes, label;
        bool html;
        const char *charset, *note_part;
    };
    // The cases walk the ladder. A byte-order mark beats the label, an HTML <meta> serves when
    // there is no label, and valid UTF-8 wins with no label or under us-ascii. Long text is
    // detected. A label that reads the bytes gives no note, and plain ASCII reports us-ascii
    // without a note.
    const Case cases[] = {
        {"\xEF\xBB\xBFok", "iso-8859-1", false, "utf-8", "byte-order mark"},
        {std::string("\xFF\xFEo\0k\0", 6), "iso-8859-1", false, "utf-16le", "byte-order mark"},
        {"<meta charset=\"koi8-r\">\xF0\xD2\xC9", "", true, "koi8-r", "from its <meta>"},
        {"caf\xC3\xA9", "", false, "utf-8", "valid in"},
        {"caf\xC3\xA9", "us-ascii", false, "utf-8", "does not read its bytes"},
        {kLongRussian, "", false, "windows-1251", "detected"},
        {"caf\xE9", "windows-1252", true, "windows-1252", ""},
        {"plain", "", false, "us-ascii", ""},
    };
    for (const Case& c : cases) {
        const DecodedText decoded = DecodeBodyText(c.bytes, c.label, c.html);
        EXPECT_EQ(decoded.charset, c.charset) << c.bytes;
        EXPECT_TRUE(IsValidUtf8(decoded.text));
        // An empty note_part means the note itself must be empty, not just lacking some substring.
        if (*c.note_part)
            EXPECT_TRUE(Has(decoded.note, c.note_part)) << decoded.note;
        else
            EXPECT_EQ(decoded.note, "");
    }
}

TEST(MailPage, MsgCodePageFollowsTheBody) {
    // The message claims windows-1252 while its Internet code page and its text are
    // windows-1251.
    const std::string msg = testing::MsgStorage()
                                .Unicode(0x001A, u"IPM.Note")
                                .String8(0x0037, "\xCF\xF0\xE8\xE2\xE5\xF2")
                                .String8(0x1000, kLongRussian)
                                .Long(0x3FFD, 1252)
                                .Long(0x3FDE, 1251)
                                .Build();
    // Both the subject and the body bytes decode as windows-1251. Exactly one note, naming that
    // charset, records the choice.
    MailMessage message;
    ASSERT_EQ(ReadMsgMessage(msg, false, message), "");
    EXPECT_EQ(message.subject, "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82");
    ASSERT_EQ(message.charset_notes.size(), 1u);
    EXPECT_TRUE(Has(message.charset_notes[0], "windows-1251"));
}

TEST(MailPage, AttachmentNamesAreSafeEverywhere) {
    struct Case {
        std::string name, expected;
    };
    // A reserved device name gets "_" before the extension, whatever its case, and only when the
    // whole stem matches, as "console" shows. Forbidden characters become "_" and trailing dots
    // and spaces go. The invisible characters written as escapes are removed, an empty or dot-only
    // name becomes "attachment", and a non-UTF-8 byte is converted.
    const Case cases[] = {
        {"report.pdf", "report.pdf"},
        {"CON", "CON_"},
        {"nul.txt", "nul_.txt"},
        {"com1.tar.gz", "com1_.tar.gz"},
        {"Lpt9", "Lpt9_"},
        {"console.txt", "console.txt"},
        {"a<b>c:d\"e/f\\g|h?i*j.txt", "a_b_c_d_e_f_g_h_i_j.txt"},
        {"trailing. . ", "trailing"},
        {"invoice\xE2\x80\xAE"
         "fdp.exe",
         "invoicefdp.exe"},
        {"\xE2\x80\xAB\xE2\x81\xA6x\xE2\x81\xA9.txt", "x.txt"},
        {"tab\there", "tab_here"},
        {"...", "attachment"},
        {"", "attachment"},
        {"caf\xE9.txt", "caf\xC3\xA9.txt"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SafeAttachmentName(c.name), c.expected) << c.name;

    // 5 000 characters, two bytes each: cut to 255 bytes, the extension kept, no split
    // character.
    std::string long_name;
    for (int i = 0; i < 5000; ++i)
        long_name += "\xC3\xA9";
    const std::string cut = SafeAttachmentName(long_name + ".docx");
    EXPECT_LE(cut.size(), 255u);
    EXPECT_GE(cut.size(), 250u);
    EXPECT_EQ(cut.substr(cut.size() - 5), ".docx");
    EXPECT_TRUE(IsValidUtf8(cut));

    // Names that end up equal stay apart, still within 255 bytes.
    std::set<std::string> taken;
    std::set<std::string> given;
    for (const std::string& name :
         {std::string("a:b.txt"), std::string("a?b.txt"), std::string("A_B.TXT"),
          long_name + ".docx", long_name + ".docx"}) {
        const std::string unique = UniqueAttachmentName(SafeAttachmentName(name), taken);
        EXPECT_LE(unique.size(), 255u);
        EXPECT_TRUE(IsValidUtf8(unique));
        std::string lower = AsciiLower(unique);
        EXPECT_TRUE(given.insert(lower).second) << unique;
    }
    EXPECT_TRUE(given.count("a_b (2).txt"));
    EXPECT_TRUE(given.count("a_b (3).txt"));
}

}  // namespace
}  // namespace tolvrek::component
