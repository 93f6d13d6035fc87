/*
 * Tests ReadMailMessage, which fills a MailMessage with decoded headers, body parts, attachments,
 * inline resources and notes, and returns false for input that is not a mail message. Its boolean
 * argument picks the HTML (true) or plain-text (false) alternative. An optional AttachmentData
 * argument decides whether attachment bytes are kept or only their sizes. The same file also tests
 * UnwrapFlowedText and DecodeToUtf8, and reads its fixtures from directories given by build-time
 * macros.
 */
#include "component/mail_message.h"

#include <gtest/gtest.h>

#include "component/charset.h"
#include "platform/testing/temp_dir.h"

namespace tolvrek::component {
namespace {

// TOLVREK_COMPONENT_TEST_DATA is a compile definition naming the directory that holds damaged.eml.
const std::string kData = TOLVREK_COMPONENT_TEST_DATA;

// The reader returns true despite the damage. Defective headers still yield valid UTF-8. The body
// has two parts, the second running to end of file because its closing boundary never comes.
TEST(MailMessage, DamagedMessageIsReadAsFarAsItGoes) {
    MailMessage message;
    ASSERT_TRUE(ReadMailMessage(testing::ReadFile(kData + "/damaged.eml"), true, message));
    EXPECT_EQ(message.from, "Broken Sender <broken@example.org>");
    EXPECT_NE(message.to.find("someone@example.net"), std::string::npos);
    EXPECT_TRUE(IsValidUtf8(message.to));
    // Unknown charset in an encoded word: read with the fallback charset.
    EXPECT_EQ(message.subject, "Caf\xC3\xA9 and ok\xC3\xA9");
    ASSERT_EQ(message.body.size(), 2u);
    EXPECT_EQ(message.body[0].text,
              "Labelled UTF-8 but written in Latin-1: caf\xC3\xA9 cr\xC3\xA8me.\n");
    // The last part runs to the end of the file: its closing boundary is missing.
    EXPECT_EQ(message.body[1].text,
              "Unknown charset label, plain UTF-8 bytes: na\xC3\xAFve.\nThe closing boundary never "
              "comes.\n");
}

// The same bytes are read twice with opposite preferences. With HTML preferred, the inline image
// is both a resource keyed by its content id without angle brackets and a listed attachment. With
// plain text, neither appears. substr(1, 3) skips the first byte of the PNG signature.
TEST(MailMessage, AlternativesFollowThePreferredKind) {
    const std::string bytes =
        testing::ReadFile(std::string(TOLVREK_SAMPLES_DIR) + "/alternative-inline-image.eml");
    MailMessage html, text;
    ASSERT_TRUE(ReadMailMessage(bytes, true, html));
    ASSERT_TRUE(ReadMailMessage(bytes, false, text));
    ASSERT_EQ(html.body.size(), 1u);
    EXPECT_TRUE(html.body[0].html);
    ASSERT_EQ(html.attachments.size(), 1u);
    EXPECT_EQ(html.attachments[0].content_id, "logo@example.org");
    ASSERT_EQ(html.resources.count("logo@example.org"), 1u);
    EXPECT_EQ(html.resources.at("logo@example.org").mime_type, "image/png");
    EXPECT_EQ(html.resources.at("logo@example.org").data.substr(1, 3), "PNG");

    ASSERT_EQ(text.body.size(), 1u);
    EXPECT_FALSE(text.body[0].html);
    EXPECT_TRUE(text.attachments.empty());
}

// For outputs that carry attachments: decoded bytes, and an attached message whole.
TEST(MailMessage, AttachmentBytesAreKeptOnlyWhenAsked) {
    // Without kKeep, attachments carry a size but empty data. With kKeep, the base64 part decodes
    // to its six bytes. The message/rfc822 part is named from its inner Subject plus ".eml", and
    // its kept bytes parse again as a message of their own; its size matches in both modes.
    const std::string bytes =
        "From: a@example.org\r\nSubject: Outer\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=b\r\n\r\n"
        "--b\r\nContent-Type: text/plain\r\n\r\nHello\r\n"
        "--b\r\nContent-Type: application/octet-stream\r\n"
        "Content-Disposition: attachment; filename=data.bin\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\nAAEC/f7/\r\n"
        "--b\r\nContent-Type: message/rfc822\r\n\r\n"
        "From: b@example.org\r\nSubject: Inner\r\n\r\nInner body\r\n"
        "--b--\r\n";
    MailMessage sizes_only, kept;
    ASSERT_TRUE(ReadMailMessage(bytes, true, sizes_only));
    ASSERT_TRUE(ReadMailMessage(bytes, true, kept, AttachmentData::kKeep));
    ASSERT_EQ(sizes_only.attachments.size(), 2u);
    ASSERT_EQ(kept.attachments.size(), 2u);
    EXPECT_TRUE(sizes_only.attachments[0].data.empty());
    EXPECT_TRUE(sizes_only.attachments[1].data.empty());
    EXPECT_EQ(kept.attachments[0].data, std::string("\x00\x01\x02\xFD\xFE\xFF", 6));
    EXPECT_EQ(kept.attachments[1].name, "Inner.eml");
    EXPECT_EQ(kept.attachments[1].size, sizes_only.attachments[1].size);
    EXPECT_EQ(kept.attachments[1].size, kept.attachments[1].data.size());
    MailMessage inner;
    ASSERT_TRUE(ReadMailMessage(kept.attachments[1].data, true, inner));
    EXPECT_EQ(inner.subject, "Inner");
    ASSERT_EQ(inner.body.size(), 1u);
    EXPECT_EQ(inner.body[0].text, "Inner body");
}

// The continuation line starts with no blank yet is joined to Subject rather than read as a
// header. The underscore in the second Q-encoded word gives the space in "first second", and To
// stays separate.
TEST(MailMessage, UnfoldedHeaderContinuationIsKept) {
    // The second subject line lacks the folding blank.
    const std::string bytes =
        "From: a@example.org\r\nSubject: =?utf-8?Q?first?=\r\n=?utf-8?Q?_second?=\r\n"
        "To: b@example.org\r\n\r\nbody\r\n";
    MailMessage message;
    ASSERT_TRUE(ReadMailMessage(bytes, true, message));
    EXPECT_EQ(message.subject, "first second");
    EXPECT_EQ(message.to, "b@example.org");
    ASSERT_EQ(message.body.size(), 1u);
    EXPECT_EQ(message.body[0].text, "body\n");
}

// Refused: text with no header, a blank first line, a single "Note:" line followed by a body,
// binary PNG bytes, and a field with an empty name. One colon line is not enough to count as a
// message.
TEST(MailMessage, NonMessagesAreRefused) {
    const char* cases[] = {
        "hello world\n",
        "\r\nFrom: a@example.org\r\n",
        "Note: a text with a colon\n\nbody\n",
        "\x89PNG\r\n\x1a\n\0\0\0\rIHDR",
        ": no name\n",
    };
    for (const char* bytes : cases) {
        MailMessage message;
        EXPECT_FALSE(ReadMailMessage(bytes, true, message)) << bytes;
    }
}

// A trailing space marks a soft break, and lines join only at the same quote depth. "-- " is the
// signature separator, not a soft break. With delsp true the space before the break is removed
// too, and one leading stuffing space is dropped.
TEST(MailMessage, FlowedTextIsUnwrapped) {
    EXPECT_EQ(UnwrapFlowedText("This is a \nlong line.\n> quoted \n> more\n-- \nsig", false),
              "This is a long line.\n> quoted more\n-- \nsig");
    EXPECT_EQ(UnwrapFlowedText("Del \nsp\n", true), "Delsp\n");
    EXPECT_EQ(UnwrapFlowedText(" From stuffed\n", false), "From stuffed\n");
}

// Label aliases decode the same way. Valid UTF-8 passes through under an empty, unknown or
// us-ascii label. Bytes that are not valid UTF-8 fall back to another charset under a utf-8 or
// unknown label. With an empty label, a lone invalid byte becomes a replacement character.
TEST(Charset, LabelsAndFallbacks) {
    struct Case {
        std::string bytes;
        const char* charset;
        const char* expected;
    };
    const Case cases[] = {
        {"caf\xE9", "iso-8859-1", "caf\xC3\xA9"},
        {"caf\xE9", "latin1", "caf\xC3\xA9"},
        {"\x80 \x93q\x94", "windows-1252", "\xE2\x82\xAC \xE2\x80\x9Cq\xE2\x80\x9D"},
        {"\xCF\xF0\xE8", "windows-1251", "\xD0\x9F\xD1\x80\xD0\xB8"},
        {"caf\xC3\xA9", "", "caf\xC3\xA9"},
        {"caf\xE9", "utf-8", "caf\xC3\xA9"},
        {"caf\xC3\xA9", "x-unknown", "caf\xC3\xA9"},
        {"caf\xE9", "x-unknown", "caf\xC3\xA9"},
        {"caf\xC3\xA9", "us-ascii", "caf\xC3\xA9"},
        {"\x81", "", "\xEF\xBF\xBD"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DecodeToUtf8(c.bytes, c.charset), c.expected) << c.charset;
}

// Each case yields exactly one note. A signed message keeps its readable text. The encrypted cases
// show no body text, and the armored PGP block never reaches the body.
TEST(MailMessage, SignedAndEncryptedMessagesCarryANote) {
    struct Case {
        const char* content;
        const char* note;
        const char* body;  // what can still be read; "" when nothing
    };
    const Case cases[] = {
        {"Content-Type: multipart/signed; protocol=\"application/pkcs7-signature\"; "
         "boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nSigned words\r\n"
         "--b\r\nContent-Type: application/pkcs7-signature\r\n\r\nAAAA\r\n--b--\r\n",
         "This message is digitally signed; the signature was not checked.", "Signed words"},
        {"Content-Type: multipart/encrypted; protocol=\"application/pgp-encrypted\"; "
         "boundary=b\r\n\r\n--b\r\nContent-Type: application/pgp-encrypted\r\n\r\n"
         "Version: 1\r\n--b\r\nContent-Type: application/octet-stream\r\n\r\n-----BEGIN "
         "PGP MESSAGE-----\r\n--b--\r\n",
         "This message is encrypted; its content cannot be read without the recipient's key "
         "and is not shown.",
         ""},
        {"Content-Type: application/pkcs7-mime; smime-type=enveloped-data; "
         "name=smime.p7m\r\nContent-Transfer-Encoding: base64\r\n\r\nMIAGCSqGSIb3\r\n",
         "This message is encrypted or opaque-signed (S/MIME); its content cannot be read "
         "without the recipient's key and is not shown.",
         ""},
    };
    for (const Case& c : cases) {
        const std::string message =
            std::string("From: a@example.org\r\nSubject: S\r\nMIME-Version: 1.0\r\n") + c.content;
        MailMessage out;
        ASSERT_TRUE(ReadMailMessage(message, true, out)) << c.content;
        EXPECT_EQ(out.notes, std::vector<std::string>{c.note}) << c.content;
        // An encrypted message may have no body parts, so an empty body vector reads as "".
        const std::string body = out.body.empty() ? "" : out.body[0].text;
        EXPECT_EQ(body.find("PGP MESSAGE"), std::string::npos);
        if (*c.body) EXPECT_NE(body.find(c.body), std::string::npos) << c.content;
    }
}

}  // namespace
}  // namespace tolvrek::component
