#include "component/mail_render.h"

#include <glib.h>

#include <set>
#include <vector>

#include "component/html_sanitizer.h"
#include "component/html_tokenizer.h"
#include "component/mail_labels.h"
#include "component/mail_time.h"

namespace tolvrek::component {
namespace {

constexpr const char* kStyle =
    "body{font-family:sans-serif;margin:1em;}"
    "table.zx-headers{border-collapse:collapse;margin-bottom:1em;}"
    "table.zx-headers th{text-align:right;vertical-align:top;padding:2px 8px 2px 0;"
    "white-space:nowrap;}"
    "table.zx-headers td{padding:2px 0;}"
    ".zx-plain{white-space:pre-wrap;font-family:monospace;}"
    ".zx-attachments{border-top:1px solid #aaa;margin-top:1em;padding-top:0.5em;}"
    ".zx-kind{font-weight:bold;font-size:1.2em;margin-bottom:0.5em;}"
    ".zx-note{border:1px solid #c90;background:#fff8e0;padding:4px 8px;margin:0.5em 0;}"
    ".zx-embedded{border-left:3px solid #88a;margin:1em 0 0 0;padding-left:1em;}"
    ".zx-embedded-name{font-weight:bold;margin-bottom:0.5em;}";

// A second line of defence: even a gap in the sanitiser cannot run or fetch anything.
constexpr const char* kContentPolicy =
    "default-src 'none'; img-src data:; style-src 'unsafe-inline'; font-src data:";

struct HeaderRow {
    const char* label;
    std::string value;
};

bool IsInlinePicture(const std::string& mime_type) {
    return mime_type.rfind("image/", 0) == 0 && mime_type.find("svg") == std::string::npos;
}

std::string DataUri(const MailResource& resource) {
    gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(resource.data.data()),
                                     resource.data.size());
    std::string uri = "data:" + resource.mime_type + ";base64," + encoded;
    g_free(encoded);
    return uri;
}

}  // namespace

std::string SizeText(std::uint64_t size) {
    return std::to_string(size) + (size == 1 ? " byte" : " bytes");
}

namespace {

constexpr int kMaxShownNesting = 16;

const MailLabels& Labels(const RenderOptions& options) {
    const MailLabels* labels = LabelsFor(options.language);
    return labels ? *labels : DefaultLabels();
}

// The date in the asked zone, or as the message has it when none is asked or the
// header names no time.
std::string ShownDate(const std::string& date, const RenderOptions& options) {
    if (options.time_zone.empty()) return date;
    const std::optional<MailTime> time = ParseMailDate(date);
    if (!time) return date;
    std::string shown = FormatInZone(*time, options.time_zone);
    return shown.empty() ? date : shown;
}

std::vector<HeaderRow> HeaderRows(const MailMessage& message, const RenderOptions& options) {
    const MailLabels& labels = Labels(options);
    std::vector<HeaderRow> rows = {{labels.from, message.from},
                                   {labels.to, message.to},
                                   {labels.cc, message.cc},
                                   {labels.date, ShownDate(message.date, options)},
                                   {labels.subject, message.subject}};
    for (const MailField& field : message.fields)
        rows.push_back({field.label.c_str(), field.value});
    return rows;
}

// The headers, notes, body, attachment list and attached messages of one message.
std::string HtmlMessageContent(const MailMessage& message, int depth,
                               std::vector<const MailAttachment*>* listed,
                               const RenderOptions& options) {
    std::set<std::string> used_ids;
    CidResolver resolve = [&](std::string_view id) -> std::optional<std::string> {
        auto found = message.resources.find(std::string(id));
        if (found == message.resources.end()) {
            // Content IDs are compared exactly by the standard; some mailers change case.
            for (auto it = message.resources.begin(); it != message.resources.end(); ++it) {
                if (g_ascii_strcasecmp(it->first.c_str(), std::string(id).c_str()) == 0) {
                    found = it;
                    break;
                }
            }
        }
        if (found == message.resources.end() || !IsInlinePicture(found->second.mime_type))
            return std::nullopt;
        used_ids.insert(found->first);
        return DataUri(found->second);
    };

    std::string body;
    for (const MailBodyPart& part : message.body) {
        if (part.html)
            body += "<div class=\"zx-html\">" + SanitizeHtml(part.text, resolve) + "</div>\n";
        else
            body += "<div class=\"zx-plain\">" + EscapeHtml(part.text) + "</div>\n";
    }

    std::string out;
    if (!message.item_kind.empty())
        out += "<div class=\"zx-kind\">" + EscapeHtml(message.item_kind) + "</div>\n";
    out += "<table class=\"zx-headers\">\n";
    for (const HeaderRow& row : HeaderRows(message, options)) {
        if (row.value.empty()) continue;
        out += "<tr><th>" + EscapeHtml(row.label) + ":</th><td>" + EscapeHtml(row.value) +
               "</td></tr>\n";
    }
    out += "</table>\n";
    for (const std::string& note : message.notes)
        out += "<div class=\"zx-note\">" + EscapeHtml(note) + "</div>\n";
    out += "<hr>\n<div class=\"zx-body\">\n" + body + "</div>\n";

    std::string list;
    for (const MailAttachment& attachment : message.attachments) {
        if (!attachment.content_id.empty() && used_ids.count(attachment.content_id)) continue;
        if (listed) listed->push_back(&attachment);
        list += "<li><span class=\"zx-name\">" + EscapeHtml(attachment.name) + "</span> (" +
                EscapeHtml(attachment.mime_type) + ", " + SizeText(attachment.size) + ")</li>\n";
    }
    if (!list.empty())
        out += "<div class=\"zx-attachments\">\n<b>" + EscapeHtml(Labels(options).attachments) +
               ":</b>\n<ul>\n" + list + "</ul>\n</div>\n";
    for (const MailEmbedded& embedded : message.embedded) {
        out += "<div class=\"zx-embedded\">\n<div class=\"zx-embedded-name\">" +
               EscapeHtml(Labels(options).attached_message) + ": " + EscapeHtml(embedded.name) +
               "</div>\n";
        if (depth < kMaxShownNesting)
            out += HtmlMessageContent(embedded.message, depth + 1, nullptr, options);
        out += "</div>\n";
    }
    return out;
}

std::string TextMessageContent(const MailMessage& message, int depth,
                               const RenderOptions& options) {
    std::string out;
    if (!message.item_kind.empty()) out += message.item_kind + "\n";
    for (const HeaderRow& row : HeaderRows(message, options)) {
        if (!row.value.empty()) out += std::string(row.label) + ": " + row.value + "\n";
    }
    for (const std::string& note : message.notes)
        out += "[" + note + "]\n";
    out += "\n";
    std::string body;
    for (const MailBodyPart& part : message.body) {
        std::string text = part.html ? HtmlToText(part.text) : part.text;
        while (!text.empty() && text.back() == '\n')
            text.pop_back();
        if (text.empty()) continue;
        if (!body.empty()) body += "\n\n";
        body += text;
    }
    if (!body.empty()) out += body + "\n";
    if (!message.attachments.empty()) {
        out += "\n" + std::string(Labels(options).attachments) + ":\n";
        for (const MailAttachment& attachment : message.attachments)
            out += "  " + attachment.name + " (" + attachment.mime_type + ", " +
                   SizeText(attachment.size) + ")\n";
    }
    for (const MailEmbedded& embedded : message.embedded) {
        out += "\n----- " + std::string(Labels(options).attached_message) + ": " + embedded.name +
               " -----\n";
        if (depth < kMaxShownNesting)
            out += TextMessageContent(embedded.message, depth + 1, options);
        out += "----- End of attached message: " + embedded.name + " -----\n";
    }
    return out;
}

}  // namespace

std::string RenderHtml(const MailMessage& message, std::vector<const MailAttachment*>* listed,
                       const RenderOptions& options) {
    std::string out;
    out += "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n";
    out += "<meta http-equiv=\"Content-Security-Policy\" content=\"" + std::string(kContentPolicy) +
           "\">\n";
    out += "<title>" + EscapeHtml(message.subject) + "</title>\n";
    out += "<style>" + std::string(kStyle) + "</style>\n</head>\n<body>\n";
    if (listed) listed->clear();
    out += HtmlMessageContent(message, 0, listed, options);
    out += "</body>\n</html>\n";
    return out;
}

std::string RenderText(const MailMessage& message, const RenderOptions& options) {
    return TextMessageContent(message, 0, options);
}

}  // namespace tolvrek::component
