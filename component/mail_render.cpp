#include "component/mail_render.h"

#include <glib.h>

#include <set>

#include "component/html_sanitizer.h"
#include "component/html_tokenizer.h"

namespace tolvrek::component {
namespace {

constexpr const char* kStyle =
    "body{font-family:sans-serif;margin:1em;}"
    "table.zx-headers{border-collapse:collapse;margin-bottom:1em;}"
    "table.zx-headers th{text-align:right;vertical-align:top;padding:2px 8px 2px 0;"
    "white-space:nowrap;}"
    "table.zx-headers td{padding:2px 0;}"
    ".zx-plain{white-space:pre-wrap;font-family:monospace;}"
    ".zx-attachments{border-top:1px solid #aaa;margin-top:1em;padding-top:0.5em;}";

// A second line of defence: even a gap in the sanitiser cannot run or fetch anything.
constexpr const char* kContentPolicy =
    "default-src 'none'; img-src data:; style-src 'unsafe-inline'; font-src data:";

struct HeaderRow {
    const char* label;
    const std::string* value;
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

std::string RenderHtml(const MailMessage& message) {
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
    out += "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n";
    out += "<meta http-equiv=\"Content-Security-Policy\" content=\"" + std::string(kContentPolicy) +
           "\">\n";
    out += "<title>" + EscapeHtml(message.subject) + "</title>\n";
    out += "<style>" + std::string(kStyle) + "</style>\n</head>\n<body>\n";
    out += "<table class=\"zx-headers\">\n";
    const HeaderRow rows[] = {{"From", &message.from},
                              {"To", &message.to},
                              {"Cc", &message.cc},
                              {"Date", &message.date},
                              {"Subject", &message.subject}};
    for (const HeaderRow& row : rows) {
        if (row.value->empty()) continue;
        out += "<tr><th>" + std::string(row.label) + ":</th><td>" + EscapeHtml(*row.value) +
               "</td></tr>\n";
    }
    out += "</table>\n<hr>\n<div class=\"zx-body\">\n" + body + "</div>\n";

    std::string list;
    for (const MailAttachment& attachment : message.attachments) {
        if (!attachment.content_id.empty() && used_ids.count(attachment.content_id)) continue;
        list += "<li><span class=\"zx-name\">" + EscapeHtml(attachment.name) + "</span> (" +
                EscapeHtml(attachment.mime_type) + ", " + SizeText(attachment.size) + ")</li>\n";
    }
    if (!list.empty())
        out += "<div class=\"zx-attachments\">\n<b>Attachments:</b>\n<ul>\n" + list +
               "</ul>\n</div>\n";
    out += "</body>\n</html>\n";
    return out;
}

std::string RenderText(const MailMessage& message) {
    std::string out;
    const HeaderRow rows[] = {{"From", &message.from},
                              {"To", &message.to},
                              {"Cc", &message.cc},
                              {"Date", &message.date},
                              {"Subject", &message.subject}};
    for (const HeaderRow& row : rows) {
        if (!row.value->empty()) out += std::string(row.label) + ": " + *row.value + "\n";
    }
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
        out += "\nAttachments:\n";
        for (const MailAttachment& attachment : message.attachments)
            out += "  " + attachment.name + " (" + attachment.mime_type + ", " +
                   SizeText(attachment.size) + ")\n";
    }
    return out;
}

}  // namespace tolvrek::component
