// The key facts of each message of the mail corpus (corpus/, with its SOURCES.txt), as
// a reader finds them in every output: the converter's own tests check the html and txt
// outputs, the program's tests the pdf output made through its service.
#pragma once

#include <vector>

namespace tolvrek::component::corpus {

struct CorpusFacts {
    const char* file;
    const char* subject;  // as the text output shows it; "" when the message has none
    const char* phrase;   // a body phrase in the message's own script; "" when all ASCII
    bool inline_image;    // the HTML shows a picture of the message in place
    std::vector<const char*> attachments;
    const char* cc;
};

inline const CorpusFacts kCorpusFacts[] = {
    {"email-outlook-message-perl__charset.eml",
     "PST Export - Embedded Email Test",
     "email… Email-ception",
     false,
     {},
     ""},
    {"email-outlook-message-perl__charset.msg",
     "PST Export - Embedded Email Test",
     "email… Email-ception",
     false,
     {},
     ""},
    {"mail-parser-rs__rfc_000.eml",
     "A multipart example",
     "",
     false,
     {"part2.jpg", "(subject in US-ASCII).eml"},
     ""},
    {"mail-parser-rs__thirdparty_011.eml", "small image", "", true, {}, ""},
    {"msgreader-cs__EmailWithISO_8859_1_From.eml", "Test", "", false, {}, ""},
    {"msgreader-cs__EmailWithMsgAttachment.msg",
     "FW: Msg Attachment Test",
     "",
     false,
     {"Msg Attachment Test"},
     ""},
    {"msgreader-cs__HtmlSampleEmail.msg",
     "HtmlSampleEmail",
     "Empress Márya Fëdorovna",
     false,
     {},
     ""},
    {"msgreader-cs__RtfSampleEmail.msg",
     "RtfSampleEmail",
     "Empress Márya Fëdorovna",
     false,
     {},
     ""},
    {"msgreader-cs__RtfWithShortRussianString.msg", "", "«Имя пользователя»", false, {}, ""},
    {"msgreader-cs__TestWithAttachmentsAndInlines.eml",
     "Object - subject",
     "",
     true,
     {"attachment1f.txt", "attachment2f.txt", "attachment4f.txt"},
     "Müller Peter <Peter.Mueller@domain.ch>"},
    {"msgreader-cs__TestWithInlineHavingWindows1252Fields.eml",
     "Object - subject",
     "",
     false,
     {},
     "Müller Peter <Peter.Mueller@domain.ch>"},
    {"msgreader-cs__UTF-8_Test.eml",
     "【要確認】●普通自転車（ノーパンクタイヤ） 再予約通知 2023/11/29 12:00 - 13:00",
     "通常通りパースされることを確認済みです",
     false,
     {},
     ""},
    {"msgreader-js__A_schedule.msg", "A schedule", "", false, {}, ""},
    {"msgreader-js__attachAndInline.msg", "Attach and inline", "", true, {"attach.png"}, ""},
    {"msgreader-js__msgInMsgInMsg.msg",
     "I have sub attachments!",
     "この電子メール メッセージは、アカウントの設定のテスト中に",
     false,
     {"I have attachments!", "blue.png", "green.png", "Microsoft Outlook テスト メッセージ"},
     ""},
    {"msgreader-js__nonUnicodeCP932.msg",
     "日本語 Non Unicode タイトル",
     "日本語 Non Unicode 本文",
     false,
     {},
     ""},
    {"outlook-message-parser__HTML_mail_with_replyto_and_attachment_and_embedded_image.msg",
     "hey",
     "",
     true,
     {"dresscode.txt", "location.txt"},
     ""},
    {"outlook-message-parser__S_MIME_test_message_signed.msg",
     "S/MIME test message signed",
     "",
     true,
     {"03-07-2005 errata SharnErrata.pdf"},
     ""},
    {"outlook-message-parser__chinese_message.msg",
     "",
     "大家提前合理安排进房间入住吧",
     false,
     {},
     ""},
    {"outlook-message-parser__unsent_draft.msg", "MSG Test File", "", false, {}, ""},
};

}  // namespace tolvrek::component::corpus
