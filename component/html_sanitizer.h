// Makes the HTML of a message safe to open: scripts, event handlers, javascript: links
// and every load from outside the message (images, style sheets, frames, objects,
// meta refresh) are removed, and cid: references become data: URIs.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tolvrek::component {

// Gives the data: URI for a content ID (without "cid:" and angle brackets), or nothing
// when the message has no such part.
using CidResolver = std::function<std::optional<std::string>(std::string_view content_id)>;

// Gives the data: URI for any other URL a picture or style loads (a part the message
// names by its Content-Location), or nothing.
using UrlResolver = std::function<std::optional<std::string>(std::string_view url)>;

// What the document's <html> and <body> say about its text: direction and language
// (the body's win over the html element's); empty when not given.
struct HtmlRootAttributes {
    std::string dir, lang;  // escaped, ready for a double-quoted attribute
};

// The body content of an HTML document (no html, head or body tags), sanitised, ready
// to be placed inside a <div> of another UTF-8 document; root, when given, receives
// the direction and language of the document's <html> and <body>. Forms are made
// inert as mail readers show them: no action, controls read-only or disabled.
std::string SanitizeHtml(std::string_view html, const CidResolver& resolve_cid,
                         const UrlResolver& resolve_url = {}, HtmlRootAttributes* root = nullptr);

// Sanitised CSS: @import rules dropped, url() to anything but an inline image replaced
// by none, functions and properties that load or run code renamed so they do nothing.
// '<' is escaped so the result can sit inside a <style> element.
std::string SanitizeCss(std::string_view css, const CidResolver& resolve_cid,
                        const UrlResolver& resolve_url = {});

// Readable plain text of an HTML document, for text output of HTML-only messages.
std::string HtmlToText(std::string_view html);

}  // namespace tolvrek::component
