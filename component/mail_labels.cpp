/*
 * Holds a fixed table of header words per language code and looks rows up by lower-cased code. The
 * first row is English and serves as the default. The string from SupportedLanguageList is a
 * separate literal, so it and the table must change together.
 */
#include "component/mail_labels.h"

#include "component/charset.h"

namespace tolvrek::component {
namespace {

// The terms the main mail programs of each language use in their own header blocks.
constexpr MailLabels kLabels[] = {
    {"en", "From", "To", "Cc", "Date", "Subject", "Attachments", "Attached message"},
    {"de", "Von", "An", "Cc", "Datum", "Betreff", "Anhänge", "Angehängte Nachricht"},
    {"fr", "De", "À", "Cc", "Date", "Objet", "Pièces jointes", "Message joint"},
    {"es", "De", "Para", "CC", "Fecha", "Asunto", "Archivos adjuntos", "Mensaje adjunto"},
    {"it", "Da", "A", "Cc", "Data", "Oggetto", "Allegati", "Messaggio allegato"},
    {"nl", "Van", "Aan", "CC", "Datum", "Onderwerp", "Bijlagen", "Bijgevoegd bericht"},
    {"pt", "De", "Para", "Cc", "Data", "Assunto", "Anexos", "Mensagem anexada"},
    {"ja", "差出人", "宛先", "CC", "日付", "件名", "添付ファイル", "添付メッセージ"},
    {"zh", "发件人", "收件人", "抄送", "日期", "主题", "附件", "附加的邮件"},
};

}  // namespace

const MailLabels* LabelsFor(std::string_view language) {
    // Lower-casing lets "DE" and "de" both match. Codes are compared whole, so "de-CH" finds
    // nothing and gives nullptr.
    const std::string code = AsciiLower(language);
    for (const MailLabels& labels : kLabels)
        if (code == labels.language) return &labels;
    return nullptr;
}

const MailLabels& DefaultLabels() {
    // Index 0 is the English row, so reordering the table changes the default.
    return kLabels[0];
}

const char* SupportedLanguageList() {
    return "en, de, fr, es, it, nl, pt, ja, zh";
}

}  // namespace tolvrek::component
