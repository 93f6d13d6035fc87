// The words the converter puts around a message's own text (header labels, the
// attachments heading), in the languages -lang offers.
#pragma once

#include <string_view>

namespace tolvrek::component {

struct MailLabels {
    const char* language;  // "en", "de", ...
    const char* from;
    const char* to;
    const char* cc;
    const char* date;
    const char* subject;
    const char* attachments;
    const char* attached_message;
};

// The labels of a language code (letter case ignored); nullptr for one not offered.
const MailLabels* LabelsFor(std::string_view language);

// English, the default.
const MailLabels& DefaultLabels();

// "en, de, fr, es, it, nl, pt, ja, zh"
const char* SupportedLanguageList();

}  // namespace tolvrek::component
