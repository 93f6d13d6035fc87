// Outlook .msg files built by the test with libgsf's compound file writer, read back
// and converted to both outputs.
#include "component/msg_reader.h"

#include <glib.h>
#include <gtest/gtest.h>

#include "component/compressed_rtf.h"
#include "component/eml_converter.h"
#include "component/mail_render.h"
#include "component/tests/msg_builder.h"
#include "platform/testing/temp_dir.h"

namespace tolvrek::component {
namespace {

using testing::MsgStorage;
using tolvrek::testing::ReadFile;
using tolvrek::testing::TempDir;
using tolvrek::testing::WriteFile;

// 2024-03-05 10:15:00 UTC in 100 ns units since 1601.
constexpr std::uint64_t kMarch5 = (1709633700ull + 11644473600ull) * 10000000ull;
// The length is passed explicitly because the bytes contain NULs: built from the pointer alone,
// the string would stop at the first NUL. The 16 bytes are the "16 bytes" size the first test
// expects for the inline picture.
const std::string kPng("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16);

// g_convert returns nullptr when the conversion fails. The test then fails, naming the charset,
// and gets an empty string back. The exact length is taken from written rather than from a
// terminator.
std::string Encode(const std::string& utf8, const char* charset) {
    gsize written = 0;
    gchar* bytes = g_convert(utf8.data(), static_cast<gssize>(utf8.size()), charset, "UTF-8",
                             nullptr, &written, nullptr);
    EXPECT_NE(bytes, nullptr) << charset;
    std::string out = bytes ? std::string(bytes, written) : std::string();
    g_free(bytes);
    return out;
}

// Every byte as \'hh, so that no trail byte of a double-byte code page reads as RTF.
std::string RtfBytes(const std::string& bytes) {
    // Example: the CP1252 byte 0xE9 becomes the six characters \'e9, so the reader has to rebuild
    // every character from the RTF's declared code page.
    std::string out;
    char hex[8];
    for (unsigned char b : bytes) {
        std::snprintf(hex, sizeof hex, "\\'%02x", b);
        out += hex;
    }
    return out;
}

MsgStorage Recipient(std::uint32_t type, const std::u16string& name, const std::u16string& email,
                     const std::u16string& smtp = u"") {
    MsgStorage recipient;
    recipient.Long(0x0C15, type).Unicode(0x3001, name).Unicode(0x3003, email);
    if (!smtp.empty()) recipient.Unicode(0x39FE, smtp);
    return recipient;
}

struct Outputs {
    std::string html, text;
};

// Both conversions run on the same input file. ConvertMessage returning an empty string counts as
// success, and the two output files are read back after both runs.
Outputs Convert(const std::string& msg) {
    TempDir dir;
    WriteFile(dir.file("in.msg"), msg);
    Outputs out;
    EXPECT_EQ(ConvertMessage(dir.file("in.msg"), dir.file("out.html"), "-c html"), "");
    EXPECT_EQ(ConvertMessage(dir.file("in.msg"), dir.file("out.txt"), "-c txt"), "");
    out.html = ReadFile(dir.file("out.html"));
    out.text = ReadFile(dir.file("out.txt"));
    return out;
}

// The arguments are parenthesised so that a concatenated string can be passed as either one, and a
// failure prints the missing needle.
#define EXPECT_HAS(haystack, needle) \
    EXPECT_NE((haystack).find(needle), std::string::npos) << "missing: " << (needle)

TEST(MsgReader, UnicodeMailWithRecipientsAttachmentsAndInlinePicture) {
    MsgStorage msg;
    // The subject and plain body are UTF-16, but the HTML body is CP1253 bytes with 1253 stored
    // under 0x3FDE. The Greek expected in the HTML output shows the converter decodes the body
    // with that value.
    msg.Unicode(0x001A, u"IPM.Note")
        .Unicode(0x0037, u"Σύσκεψη Τρίτη")
        .Unicode(0x0C1A, u"Alice")
        .Unicode(0x5D01, u"alice@example.org")
        .Time(0x0039, kMarch5)
        .Long(0x3FDE, 1253)
        .Unicode(0x1000, u"Καλημέρα σας (plain)")
        .Binary(0x1013, Encode("<p>Καλημέρα σας</p><img src=\"cid:logo@x\">", "CP1253"))
        .Child("__recip_version1.0_#00000000", Recipient(1, u"Bob", u"bob@example.org"), 8)
        .Child("__recip_version1.0_#00000001", Recipient(2, u"Carol", u"carol@example.org"), 8)
        .Child("__recip_version1.0_#00000002",
               Recipient(3, u"Dave", u"/o=ExchangeLabs/ou=Exchange/cn=Recipients/cn=dave",
                         u"dave@example.org"),
               8);
    MsgStorage report;
    report.Long(0x3705, 1).Unicode(0x3707, u"report.pdf").Binary(0x3701, "%PDF-1.4 tiny");
    MsgStorage logo;
    logo.Long(0x3705, 1)
        .Unicode(0x3707, u"logo.png")
        .Unicode(0x370E, u"image/png")
        .Unicode(0x3712, u"logo@x")
        .Binary(0x3701, kPng);
    // Only the logo has a content id (0x3712), and it matches the cid:logo@x reference in the HTML
    // body.
    msg.Child("__attach_version1.0_#00000000", report, 8)
        .Child("__attach_version1.0_#00000001", logo, 8);

    // Neither attachment sets a MIME type for the PDF. The 13 bytes in the listing are the length
    // of "%PDF-1.4 tiny".
    const Outputs out = Convert(msg.Build());
    EXPECT_HAS(out.html, "<title>Σύσκεψη Τρίτη</title>");
    EXPECT_HAS(out.html, "<p>Καλημέρα σας</p>");
    EXPECT_HAS(out.html, "<img src=\"data:image/png;base64,");
    EXPECT_HAS(out.html, "<th>Cc:</th><td>Carol &lt;carol@example.org&gt;</td>");
    EXPECT_HAS(out.html, "<th>Bcc:</th><td>Dave &lt;dave@example.org&gt;</td>");
    EXPECT_HAS(out.html, "report.pdf</span> (application/pdf, 13 bytes)");
    // The HTML drops a picture it already shows through its content id, while the text output
    // below still lists it.
    EXPECT_EQ(out.html.find("logo.png"), std::string::npos) << "shown inline, not listed";

    // Recipient type 1 is expected as To, 2 as Cc and 3 as Bcc. Bcc comes after the other headers
    // rather than beside Cc.
    EXPECT_HAS(out.text,
               "From: Alice <alice@example.org>\n"
               "To: Bob <bob@example.org>\n"
               "Cc: Carol <carol@example.org>\n"
               "Date: Tue, 05 Mar 2024 10:15:00 +0000\n"
               "Subject: Σύσκεψη Τρίτη\n"
               "Bcc: Dave <dave@example.org>\n");
    EXPECT_HAS(out.text, "\nΚαλημέρα σας (plain)\n");
    EXPECT_HAS(out.text,
               "  report.pdf (application/pdf, 13 bytes)\n"
               "  logo.png (image/png, 16 bytes)\n");
}

// 8-bit subjects and RTF bodies in each code page Outlook writes; the RTF names its own.
TEST(MsgReader, EightBitTextAndRtfInTheirCodePages) {
    struct Case {
        std::uint32_t code_page;
        const char* charset;
        const char* phrase;
    };
    // Fourteen code pages, each with a phrase whose characters that code page can encode.
    const Case cases[] = {
        {1250, "CP1250", "Zażółć gęślą jaźń"}, {1251, "CP1251", "Съешь же ещё"},
        {1252, "CP1252", "Crème brûlée"},      {1253, "CP1253", "Καλημέρα κόσμε"},
        {1254, "CP1254", "Işık ğüşöç"},        {1255, "CP1255", "שלום עולם"},
        {1256, "CP1256", "مرحبا بالعالم"},     {1257, "CP1257", "Ąžuolas ėjo"},
        {1258, "CP1258", "Đông Hà"},           {874, "CP874", "สวัสดีครับ"},
        {932, "CP932", "日本語の本文"},        {936, "CP936", "中文正文内容"},
        {949, "CP949", "한국어 본문"},         {950, "CP950", "繁體中文內容"},
    };
    for (const Case& c : cases) {
        const std::string bytes = Encode(c.phrase, c.charset);
        // The RTF declares the code page through \ansicpg, and 0x3FFD carries the same number for
        // the 8-bit subject. Both are expected to decode to the same phrase.
        const std::string rtf = "{\\rtf1\\ansi\\ansicpg" + std::to_string(c.code_page) +
                                "\\deff0{\\fonttbl{\\f0\\fnil Font;}}\\f0 " + RtfBytes(bytes) +
                                "\\par}";
        MsgStorage msg;
        msg.String8(0x001A, "IPM.Note")
            .Long(0x3FFD, c.code_page)
            .String8(0x0037, bytes)
            .Binary(0x1009, CompressRtfLiterals(rtf));
        const Outputs out = Convert(msg.Build());
        EXPECT_HAS(out.html, "<title>" + std::string(c.phrase) + "</title>");
        // Only the end of the paragraph's style attribute is matched, so the style itself is left
        // free.
        EXPECT_HAS(out.html, ";\">" + std::string(c.phrase) + "</p>");
        EXPECT_HAS(out.text, "Subject: " + std::string(c.phrase) + "\n");
        EXPECT_HAS(out.text, "\n" + std::string(c.phrase) + "\n");
    }
}

TEST(MsgReader, RtfBodyWithFormattingTableAndPicture) {
    // Lowercase hex, two digits per byte: the 16 PNG bytes become 32 characters inside \pict.
    std::string hex;
    for (unsigned char b : kPng) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    // Each cell is 2000 twips wide (0 to 2000, then 2000 to 4000). At 20 twips per point, that is
    // the width:100pt expected for both cells below.
    const std::string rtf =
        "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss Arial;}}"
        "\\pard Plain \\b bold\\b0  and {\\i italic}\\par"
        "\\trowd\\cellx2000\\cellx4000\\intbl Name\\cell Value\\cell\\row"
        "\\pard {\\pict\\pngblip\\picw10\\pich10 " +
        hex + "}\\par}";
    MsgStorage msg;
    // The plain body repeats the RTF text without formatting, so the HTML can be checked against
    // the RTF and the text output against this stream.
    msg.Unicode(0x001A, u"IPM.Note")
        .Unicode(0x0037, u"RTF")
        .Unicode(0x1000, u"Plain bold and italic")
        .Binary(0x1009, CompressRtfLiterals(rtf));
    const Outputs out = Convert(msg.Build());
    EXPECT_HAS(out.html, ";\">Plain <b>bold</b> and <i>italic</i></p>");
    EXPECT_HAS(out.html,
               "<td style=\"width:100pt;\">Name</td><td style=\"width:100pt;\">Value</td>");
    EXPECT_HAS(out.html, "<img src=\"data:image/png;base64,");
    // The text output keeps the plain body Outlook wrote beside the RTF.
    EXPECT_HAS(out.text, "\nPlain bold and italic\n");
}

TEST(MsgReader, EncryptedContactAndForeignItems) {
    // The class IPM.Note.SMIME and a 64-byte p7m attachment are what the converter sees. It is
    // expected to print a notice instead of content.
    MsgStorage encrypted;
    MsgStorage blob;
    blob.Long(0x3705, 1)
        .Unicode(0x3707, u"smime.p7m")
        .Unicode(0x370E, u"application/pkcs7-mime")
        .Binary(0x3701, std::string(64, '\x30'));
    encrypted.Unicode(0x001A, u"IPM.Note.SMIME")
        .Unicode(0x0037, u"Secret")
        .Child("__attach_version1.0_#00000000", blob, 8);
    Outputs out = Convert(encrypted.Build());
    EXPECT_HAS(out.html, "<div class=\"zx-note\">This message is encrypted or opaque-signed");
    EXPECT_HAS(out.text,
               "[This message is encrypted or opaque-signed (S/MIME); its content "
               "cannot be read without the recipient's key and is not shown.]\n");

    // The name and company come from plain property ids, with no named-property map. The labels
    // expected below show which id becomes which field.
    MsgStorage contact;
    contact.Unicode(0x001A, u"IPM.Contact")
        .Unicode(0x0037, u"Jane Roe")
        .Unicode(0x3001, u"Jane Roe")
        .Unicode(0x3A16, u"Example Ltd")
        .Unicode(0x3A1C, u"+1 555 0100");
    out = Convert(contact.Build());
    EXPECT_HAS(out.text, "Contact\n");
    EXPECT_HAS(out.text, "Name: Jane Roe\n");
    EXPECT_HAS(out.text, "Company: Example Ltd\n");
    EXPECT_HAS(out.text, "Mobile phone: +1 555 0100\n");
    EXPECT_HAS(out.html, "<div class=\"zx-kind\">Contact</div>");
}

TEST(MsgReader, TaskWithNamedProperties) {
    // The 16 bytes are a property set GUID in stored order. It is used for all four names, so the
    // map stores it once and each entry points at the same GUID.
    const std::string task_set("\x03\x20\x06\0\0\0\0\0\xC0\0\0\0\0\0\0\x46", 16);
    MsgStorage task;
    // Named properties 0x8000 to 0x8003 get their names from the n-th map entry. For example, the
    // double 0.5 at 0x8002 is expected as "Complete: 50%", and Long 1 at 0x8001 as "Status: In
    // progress".
    task.Unicode(0x001A, u"IPM.Task")
        .Unicode(0x0037, u"File the report")
        .Time(0x8000, kMarch5)
        .Long(0x8001, 1)
        .Double(0x8002, 0.5)
        .Unicode(0x8003, u"Bob")
        .Child(
            "__nameid_version1.0",
            MsgStorage::NameMap(
                {{task_set, 0x8105}, {task_set, 0x8101}, {task_set, 0x8102}, {task_set, 0x811F}}),
            0);
    const Outputs out = Convert(task.Build());
    EXPECT_HAS(out.text, "Task\n");
    EXPECT_HAS(out.text,
               "Subject: File the report\n"
               "Due: Tue, 05 Mar 2024 10:15:00 +0000\n"
               "Status: In progress\n"
               "Complete: 50%\n"
               "Owner: Bob\n");
}

// For outputs that carry attachments: an attached file keeps its bytes, and an attached
// item becomes a message file of its own that reads back whole, named properties too.
TEST(MsgReader, AttachmentsKeepTheirBytesAndAttachedItemsBecomeMessageFiles) {
    const std::string task_set("\x03\x20\x06\0\0\0\0\0\xC0\0\0\0\0\0\0\x46", 16);
    MsgStorage notes;
    notes.Long(0x3705, 1).Unicode(0x3707, u"notes.txt").Binary(0x3701, "inner notes");
    MsgStorage task;
    task.Unicode(0x001A, u"IPM.Task")
        .Unicode(0x0037, u"File the report")
        .Time(0x8000, kMarch5)
        .Long(0x8001, 1)
        .Child("__attach_version1.0_#00000000", notes, 8);
    MsgStorage item;
    // This attachment holds a whole message storage with the 24-byte header, unlike the file
    // attachments, which use method 1 and an 8-byte header.
    item.Long(0x3705, 5).Child("__substg1.0_3701000D", task, 24);
    std::string all_bytes;
    // All 256 byte values, so any byte altered or cut at a NUL would show in the comparison at the
    // kept data.
    for (int b = 0; b < 256; ++b)
        all_bytes += static_cast<char>(b);
    MsgStorage data;
    data.Long(0x3705, 1).Unicode(0x3707, u"data.bin").Binary(0x3701, all_bytes);
    MsgStorage msg;
    msg.Unicode(0x001A, u"IPM.Note")
        .Unicode(0x0037, u"Outer")
        .Child("__attach_version1.0_#00000000", data, 8)
        .Child("__attach_version1.0_#00000001", item, 8)
        .Child("__nameid_version1.0", MsgStorage::NameMap({{task_set, 0x8105}, {task_set, 0x8101}}),
               0);
    const std::string bytes = msg.Build();

    MailMessage sizes_only;
    // Without a data mode, only sizes are read and both data fields stay empty. kKeep below fills
    // them.
    ASSERT_EQ(ReadMsgMessage(bytes, true, sizes_only), "");
    ASSERT_EQ(sizes_only.attachments.size(), 2u);
    EXPECT_TRUE(sizes_only.attachments[0].data.empty());
    EXPECT_TRUE(sizes_only.attachments[1].data.empty());

    MailMessage kept;
    ASSERT_EQ(ReadMsgMessage(bytes, true, kept, AttachmentData::kKeep), "");
    ASSERT_EQ(kept.attachments.size(), 2u);
    EXPECT_EQ(kept.attachments[0].data, all_bytes);
    const MailAttachment& attached = kept.attachments[1];
    // The attached item is named after its subject plus .msg. Its size is that of the message file
    // it became.
    EXPECT_EQ(attached.name, "File the report.msg");
    EXPECT_EQ(attached.size, attached.data.size());

    MailMessage alone;
    ASSERT_EQ(ReadMsgMessage(attached.data, true, alone), "");
    EXPECT_EQ(alone.subject, "File the report");
    EXPECT_EQ(alone.item_kind, "Task");
    // Only two fields, because this task sets just the due time and the status.
    ASSERT_EQ(alone.fields.size(), 2u);
    EXPECT_EQ(alone.fields[0].label + ": " + alone.fields[0].value,
              "Due: Tue, 05 Mar 2024 10:15:00 +0000");
    EXPECT_EQ(alone.fields[1].label + ": " + alone.fields[1].value, "Status: In progress");
    ASSERT_EQ(alone.attachments.size(), 1u);
    EXPECT_EQ(alone.attachments[0].name, "notes.txt");
    // 11 is the length of "inner notes".
    EXPECT_EQ(alone.attachments[0].size, 11u);
}

TEST(MsgReader, DamagedAndForeignCompoundFilesAreRefused) {
    MsgStorage msg;
    // 3000 UTF-16 characters make a 6002-byte stream, which spreads the file over many 512-byte
    // sectors so the cuts below land inside it.
    msg.Unicode(0x001A, u"IPM.Note")
        .Unicode(0x0037, u"Whole")
        .Unicode(0x1000, std::u16string(3000, u'x'));
    const std::string whole = msg.Build();
    MailMessage message;
    ASSERT_EQ(ReadMsgMessage(whole, true, message), "");
    EXPECT_EQ(message.subject, "Whole");

    // Cut anywhere past the header: the streams now point past the end.
    for (size_t size : {size_t{512}, whole.size() / 2, whole.size() - 512}) {
        const std::string error = ReadMsgMessage(whole.substr(0, size), true, message);
        EXPECT_EQ(error.rfind("The Outlook message is damaged", 0), 0u) << size << ": " << error;
        EXPECT_TRUE(message.subject.empty());
    }

    // Cut through the allocation table itself.
    const std::uint32_t table_sector =
        static_cast<unsigned char>(whole[0x4C]) | static_cast<unsigned char>(whole[0x4D]) << 8;
    const std::string torn_table = whole.substr(0, 512 + table_sector * 512 + 100);
    EXPECT_EQ(ReadMsgMessage(torn_table, true, message).rfind("The Outlook message is damaged", 0),
              0u);

    MsgStorage other;
    // A valid compound file with no __properties_version1.0 stream gets its own message, different
    // from the damaged case.
    other.WithoutProperties().Stream("WordDocument", "not mail");
    EXPECT_EQ(ReadMsgMessage(other.Build(), true, message),
              "The compound file is not an Outlook message (it has no message properties)");
    // Input that is not a compound file at all fails at the header check.
    EXPECT_EQ(ReadMsgMessage("plain text", true, message),
              "The file is not an Outlook message (no compound file header)");
}

}  // namespace
}  // namespace tolvrek::component
