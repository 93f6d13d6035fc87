/*
 * Turns a read MailMessage into either a self-contained HTML page or plain text. RenderHtml writes
 * the page head (charset notes gathered from every shown message, a content policy and the style
 * sheet), then HtmlMessageContent renders one message and calls itself for attached messages up to
 * a nesting limit. Inside it, the body parts are rendered first, because the two resolver lambdas
 * record which content IDs and locations were inlined as pictures, and the attachment list written
 * afterwards leaves those out. A plain-text body goes through PlainTextHtml, then LinkedText, then
 * BreakableText. RenderText follows the same order in TextMessageContent, with no escaping and no
 * picture resolution.
 */
#include "component/mail_render.h"

#include <glib.h>

#include <algorithm>
#include <set>
#include <vector>

#include "component/charset.h"
#include "component/html_sanitizer.h"
#include "component/html_tokenizer.h"
#include "component/mail_labels.h"
#include "component/mail_time.h"
#include "component/safe_name.h"

namespace tolvrek::component {
namespace {

// The class names here must match the ones HtmlMessageContent writes; renaming only one side drops
// that styling.
constexpr const char* kStyle =
    // A word or link wider than the page breaks where it must: no text is cut at the edge.
    "body{font-family:sans-serif;margin:1em;overflow-wrap:anywhere;}"
    "table.zx-headers{border-collapse:collapse;margin-bottom:1em;}"
    "table.zx-headers th{text-align:right;vertical-align:top;padding:2px 8px 2px 0;"
    "white-space:nowrap;}"
    "table.zx-headers td{padding:2px 0;}"
    // Long lines of plain text wrap inside the page, long words and links too.
    ".zx-plain{white-space:pre-wrap;font-family:monospace;overflow-wrap:break-word;"
    "word-wrap:break-word;}"
    "blockquote.zx-quote{margin:0 0 0 0.2em;padding-left:0.6em;border-left:2px solid #88a;"
    "color:#335;}"
    ".zx-attachments{border-top:1px solid #aaa;margin-top:1em;padding-top:0.5em;}"
    ".zx-kind{font-weight:bold;font-size:1.2em;margin-bottom:0.5em;}"
    ".zx-note{border:1px solid #c90;background:#fff8e0;padding:4px 8px;margin:0.5em 0;}"
    ".zx-embedded{border-left:3px solid #88a;margin:1em 0 0 0;padding-left:1em;}"
    ".zx-embedded-name{font-weight:bold;margin-bottom:0.5em;}";

// A second line of defence: even a gap in the sanitiser cannot run or fetch anything.
constexpr const char* kContentPolicy =
    "default-src 'none'; img-src data:; style-src 'unsafe-inline'; font-src data:";

// label is not owned: for extra fields it points into the message's MailField::label, so a row
// must not outlive the message it came from.
struct HeaderRow {
    const char* label;
    std::string value;
};

// Only these types become data URIs. "image/png" passes; "image/svg+xml" fails on "svg", as does
// any non-image type, so such a part stays unresolved and stays in the attachment list.
bool IsInlinePicture(const std::string& mime_type) {
    return mime_type.rfind("image/", 0) == 0 && mime_type.find("svg") == std::string::npos;
}

// g_base64_encode returns an allocated string that is copied into the URI and then freed; the URI
// is about 4/3 the size of the data.
std::string DataUri(const MailResource& resource) {
    gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(resource.data.data()),
                                     resource.data.size());
    std::string uri = "data:" + resource.mime_type + ";base64," + encoded;
    g_free(encoded);
    return uri;
}

}  // namespace

// Gives "1 byte" for one and the plural for every other value, so zero gives "0 bytes".
std::string SizeText(std::uint64_t size) {
    return std::to_string(size) + (size == 1 ? " byte" : " bytes");
}

// The name is lower-cased and then matched exactly against the table, one entry at a time;
// "utf-8", unlisted names and the empty string give an empty result.
std::string CharsetLanguage(const std::string& charset) {
    static const std::pair<const char*, const char*> kLanguages[] = {
        {"iso-2022-jp", "ja"}, {"iso-2022-jp-1", "ja"}, {"iso-2022-jp-2", "ja"},
        {"shift_jis", "ja"}, {"shift-jis", "ja"}, {"sjis", "ja"}, {"x-sjis", "ja"},
        {"ms_kanji", "ja"}, {"cp932", "ja"}, {"windows-31j", "ja"}, {"euc-jp", "ja"},
        {"x-euc-jp", "ja"},
        {"gb2312", "zh-Hans"}, {"gbk", "zh-Hans"}, {"gb18030", "zh-Hans"}, {"cp936", "zh-Hans"},
        {"x-gbk", "zh-Hans"}, {"euc-cn", "zh-Hans"}, {"hz-gb-2312", "zh-Hans"},
        {"iso-2022-cn", "zh-Hans"}, {"csgb2312", "zh-Hans"},
        {"big5", "zh-Hant"}, {"big5-hkscs", "zh-Hant"}, {"cp950", "zh-Hant"},
        {"x-big5", "zh-Hant"}, {"csbig5", "zh-Hant"},
        {"euc-kr", "ko"}, {"ks_c_5601-1987", "ko"}, {"ks_c_5601", "ko"}, {"cp949", "ko"},
        {"windows-949", "ko"}, {"iso-2022-kr", "ko"}, {"uhc", "ko"}, {"x-windows-949", "ko"},
    };
    const std::string name = AsciiLower(charset);
    for (const auto& [label, language] : kLanguages)
        if (name == label) return language;
    return {};
}

namespace {

// Depths run from 0 at the top message. Messages down to depth 16 are rendered; at depth 16 their
// attached messages show only the name line, which bounds recursion on deeply nested input.
constexpr int kMaxShownNesting = 16;
// Deeper quoting is shown at this depth; hostile input must not nest without end.
constexpr size_t kMaxQuoteDepth = 32;

// Letters, digits, the URI unreserved and reserved characters, and '%'; a link runs as long as
// these continue.
bool IsUrlChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("-._~:/?#[]@!$&'*+,;=%").find(c) != std::string_view::npos;
}

// The characters allowed in the local part of an address, plus the dot.
bool IsAddressChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-/=?^_`{|}~.").find(c) != std::string_view::npos;
}

// prefix must be lower case, since only the text side is lowered; the size check comes before
// substr so a prefix longer than the rest never matches.
bool StartsWithNoCase(std::string_view text, size_t at, std::string_view prefix) {
    return text.size() - at >= prefix.size() &&
           AsciiLower(text.substr(at, prefix.size())) == prefix;
}

// Text escaped, with a break opportunity (<wbr>) every so often inside words too long
// for a line: the page's engine wraps only at blanks, and a long link or token would
// run off the page.
std::string BreakableText(std::string_view text) {
    // Only words longer than 40 bytes get breaks, one every 20 bytes: a 50-byte word comes out as
    // 20, 20 and 10 bytes with a <wbr> between each pair.
    constexpr size_t kLongWord = 40, kChunk = 20;
    auto is_blank = [](char c) { return c == ' ' || c == '\t' || c == '\n'; };
    std::string out;
    size_t start = 0;  // first byte not yet written
    size_t run = 0;    // bytes since the word's start or its last break
    bool long_word = false;
    for (size_t i = 0; i < text.size(); ++i) {
        if (is_blank(text[i])) {
            run = 0;
            long_word = false;
            continue;
        }
        // run is also 0 right after an inserted break, so the preceding-blank test makes sure the
        // word's length is measured only at its first byte.
        if (run == 0 && (i == 0 || is_blank(text[i - 1]))) {
            size_t end = i;
            while (end < text.size() && !is_blank(text[end]))
                ++end;
            long_word = end - i > kLongWord;
        }
        // A UTF-8 continuation byte (10xxxxxx) never gets a break before it, so a multi-byte
        // character stays whole; the break moves to the next lead byte, and a chunk can then
        // exceed 20 bytes.
        if (long_word && run >= kChunk && (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            // Each chunk is escaped separately, so the inserted <wbr> itself is not escaped.
            out += EscapeHtml(text.substr(start, i - start)) + "<wbr>";
            start = i;
            run = 0;
        }
        ++run;
    }
    out += EscapeHtml(text.substr(start));
    return out;
}

// Text as HTML with its web and mail addresses made links.
std::string LinkedText(std::string_view text) {
    std::string out;
    size_t done = 0;
    size_t i = 0;
    // Writes the pending plain text from done up to to through BreakableText; every unlinked
    // stretch leaves through here.
    auto flush = [&](size_t to) {
        out += BreakableText(text.substr(done, to - done));
        done = to;
    };
    while (i < text.size()) {
        const bool word_start = i == 0 || !IsUrlChar(text[i - 1]) || text[i - 1] == '(';
        std::string_view prefix;
        for (std::string_view scheme : {"https://", "http://", "ftp://", "mailto:", "www."}) {
            if (word_start && StartsWithNoCase(text, i, scheme)) {
                prefix = scheme;
                break;
            }
        }
        if (!prefix.empty()) {
            size_t end = i + prefix.size();
            while (end < text.size() && IsUrlChar(text[end]))
                ++end;
            // Punctuation that ends the sentence is not part of the link.
            while (end > i + prefix.size() &&
                   std::string_view(".,;:!?)]'").find(text[end - 1]) != std::string_view::npos)
                --end;
            if (end > i + prefix.size()) {
                flush(i);
                const std::string_view url = text.substr(i, end - i);
                const std::string href =
                    prefix == "www." ? "http://" + std::string(url) : std::string(url);
                out += "<a href=\"" + EscapeHtml(href) + "\">" + BreakableText(url) + "</a>";
                done = i = end;
                continue;
            }
        }
        // At each '@' the local part is walked back over address characters, but never before
        // done, so it cannot reach into text already written as a link.
        if (text[i] == '@' && i > 0 && IsAddressChar(text[i - 1])) {
            size_t begin = i;
            while (begin > done && IsAddressChar(text[begin - 1]))
                --begin;
            size_t end = i + 1;
            while (end < text.size() &&
                   ((text[end] >= 'a' && text[end] <= 'z') ||
                    (text[end] >= 'A' && text[end] <= 'Z') ||
                    (text[end] >= '0' && text[end] <= '9') || text[end] == '-' || text[end] == '.'))
                ++end;
            while (end > i + 1 && text[end - 1] == '.')
                --end;
            while (begin < i && text[begin] == '.')
                ++begin;
            const std::string_view domain = text.substr(i + 1, end - i - 1);
            // An address needs a non-empty local part and a domain with a dot that does not start
            // with one; "a@localhost" stays plain.
            if (begin < i && domain.find('.') != std::string_view::npos && domain.front() != '.') {
                flush(begin);
                const std::string_view address = text.substr(begin, end - begin);
                out += "<a href=\"mailto:" + EscapeHtml(address) + "\">" + EscapeHtml(address) +
                       "</a>";
                done = i = end;
                continue;
            }
        }
        // Bytes that start neither a link nor an address stay pending between done and i until the
        // next flush.
        ++i;
    }
    flush(text.size());
    return out;
}

// A plain-text body as HTML: quoted lines ("> ", ">> ") in nested quote blocks, links
// made clickable, the rest as written.
std::string PlainTextHtml(std::string_view text) {
    std::string out;
    // depth is the number of blockquotes currently open in out.
    size_t depth = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        // The newline is written again after every line but the last, so text ending in "\n" still
        // ends with one.
        const bool last = end >= text.size();
        start = end + 1;
        // ">> x" and "> > x" both give level 2: a space between markers counts only once a '>' has
        // been seen. A line that starts with a space is not quoted. One space after the markers is
        // then dropped.
        size_t level = 0, at = 0;
        while (at < line.size() &&
               (line[at] == '>' ||
                (level > 0 && line[at] == ' ' && at + 1 < line.size() && line[at + 1] == '>'))) {
            if (line[at] == '>') ++level;
            ++at;
        }
        if (level > 0 && at < line.size() && line[at] == ' ') ++at;
        level = std::min(level, kMaxQuoteDepth);
        while (depth < level) {
            out += "<blockquote class=\"zx-quote\">";
            ++depth;
        }
        while (depth > level) {
            // The line break before the block's end would show as an empty line.
            if (!out.empty() && out.back() == '\n') out.pop_back();
            out += "</blockquote>";
            --depth;
        }
        out += LinkedText(line.substr(at));
        if (!last) out += '\n';
    }
    // Quote blocks still open at the end are closed, so the output is always balanced.
    while (depth-- > 0)
        out += "</blockquote>";
    return out;
}

// An unknown or empty language falls back to DefaultLabels.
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
    // An empty result from FormatInZone also falls back to the header as written.
    std::string shown = FormatInZone(*time, options.time_zone);
    return shown.empty() ? date : shown;
}

// The five usual rows always come first, in fixed order, followed by the extra fields; rows with
// empty values are kept here and skipped by each caller.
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
    // Looks up the exact ID first, then falls back to a case-insensitive scan. It records the
    // stored key rather than the asked ID, because that key is what the attachment list compares
    // against content_id.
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

    std::set<std::string> used_locations;
    // Points at the base of the HTML part being sanitised; it is set just before each SanitizeHtml
    // call, so every part resolves against its own base. While it is null, an empty base is used,
    // which returns the reference unchanged.
    const std::string* base = nullptr;
    UrlResolver resolve_url = [&](std::string_view url) -> std::optional<std::string> {
        if (message.locations.empty()) return std::nullopt;
        const std::string resolved = ResolveMailUrl(base ? *base : std::string(), url);
        auto found = message.locations.find(resolved);
        // The resolved URL is tried first, then the reference exactly as written, because the
        // stored keys are resolved only as far as their own bases allowed.
        if (found == message.locations.end()) found = message.locations.find(std::string(url));
        if (found == message.locations.end() || !IsInlinePicture(found->second.mime_type))
            return std::nullopt;
        used_locations.insert(found->first);
        return DataUri(found->second);
    };

    // The body is built before the header table and attachment list because sanitising fills
    // used_ids and used_locations, which the list needs.
    std::string body;
    for (const MailBodyPart& part : message.body) {
        if (part.html) {
            base = &part.base;
            HtmlRootAttributes root;
            const std::string content = SanitizeHtml(part.text, resolve, resolve_url, &root);
            body += "<div class=\"zx-html\"";
            if (!root.dir.empty()) body += " dir=\"" + root.dir + "\"";
            // The HTML root's own lang wins; otherwise the charset gives one, for example
            // "shift_jis" gives "ja".
            const std::string lang = root.lang.empty() ? CharsetLanguage(part.charset) : root.lang;
            if (!lang.empty()) body += " lang=\"" + lang + "\"";
            body += ">" + content + "</div>\n";
        } else {
            // dir="auto" lets each plain block take its direction from its own text.
            body += "<div class=\"zx-plain\" dir=\"auto\"";
            if (const std::string lang = CharsetLanguage(part.charset); !lang.empty())
                body += " lang=\"" + lang + "\"";
            body += ">" + PlainTextHtml(part.text) + "</div>\n";
        }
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
        // A picture shown in the body is left out of the list and of listed; a PDF with a content
        // ID stays, because it is never inlined.
        if (!attachment.content_id.empty() && used_ids.count(attachment.content_id)) continue;
        if (!attachment.content_location.empty() &&
            used_locations.count(attachment.content_location))
            continue;
        // listed gets pointers into message.attachments, valid only while the message lives
        // unchanged; nested calls pass nullptr, so it holds only the top message's attachments.
        if (listed) listed->push_back(&attachment);
        list += "<li><span class=\"zx-name\">" + EscapeHtml(SafeAttachmentName(attachment.name)) +
                "</span> (" + EscapeHtml(attachment.mime_type) + ", " + SizeText(attachment.size) +
                ")</li>\n";
    }
    if (!list.empty())
        out += "<div class=\"zx-attachments\">\n<b>" + EscapeHtml(Labels(options).attachments) +
               ":</b>\n<ul>\n" + list + "</ul>\n</div>\n";
    for (const MailEmbedded& embedded : message.embedded) {
        out += "<div class=\"zx-embedded\">\n<div class=\"zx-embedded-name\">" +
               EscapeHtml(Labels(options).attached_message) + ": " + EscapeHtml(embedded.name) +
               "</div>\n";
        // At the limit only the name line is written, and the message's content is left out.
        if (depth < kMaxShownNesting)
            out += HtmlMessageContent(embedded.message, depth + 1, nullptr, options);
        out += "</div>\n";
    }
    return out;
}

// The charset fallbacks of the message and of the attached messages the page shows.
void CollectCharsetNotes(const MailMessage& message, int depth, std::vector<std::string>& notes) {
    // Each note is added once, even if several messages share it; notes keep the order in which
    // they are first met.
    for (const std::string& note : message.charset_notes)
        if (std::find(notes.begin(), notes.end(), note) == notes.end()) notes.push_back(note);
    // Stops at the same depth as HtmlMessageContent, so the notes come only from messages the page
    // actually shows.
    if (depth >= kMaxShownNesting) return;
    for (const MailEmbedded& embedded : message.embedded)
        CollectCharsetNotes(embedded.message, depth + 1, notes);
}

// The plain-text counterpart: nothing is escaped, names are shown unsanitised, and every
// attachment is listed, because pictures are not inlined here.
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
        // Trailing newlines are trimmed so parts are separated by exactly one blank line; parts
        // left empty are skipped and add no separator.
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

// The head lists the charset notes as meta tags, then the content policy, so the page carries both
// without a separate file.
std::string RenderHtml(const MailMessage& message, std::vector<const MailAttachment*>* listed,
                       const RenderOptions& options) {
    std::string out;
    out += "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n";
    std::vector<std::string> notes;
    CollectCharsetNotes(message, 0, notes);
    for (const std::string& note : notes)
        out += "<meta name=\"x-charset-note\" content=\"" + EscapeHtml(note) + "\">\n";
    out += "<meta http-equiv=\"Content-Security-Policy\" content=\"" + std::string(kContentPolicy) +
           "\">\n";
    out += "<title>" + EscapeHtml(message.subject) + "</title>\n";
    out += "<style>" + std::string(kStyle) + "</style>\n</head>\n<body>\n";
    // Cleared first, so listed holds only this call's attachments, in list order.
    if (listed) listed->clear();
    out += HtmlMessageContent(message, 0, listed, options);
    out += "</body>\n</html>\n";
    return out;
}

// The top message starts at depth 0, like RenderHtml, so both outputs show the same nesting.
std::string RenderText(const MailMessage& message, const RenderOptions& options) {
    return TextMessageContent(message, 0, options);
}

}  // namespace tolvrek::component
