// A small HTML tokenizer: text, tags with attributes, and the raw text of script-like
// elements. It follows the browsers' rules closely enough that whatever it reads as
// text or as a tag is rebuilt safely by the callers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tolvrek::component {

struct HtmlAttribute {
    std::string name;       // lower case
    std::string raw_value;  // as written, entities not decoded
    bool has_value = false;
};

struct HtmlToken {
    enum class Kind { kText, kStartTag, kEndTag, kOther };
    Kind kind = Kind::kText;
    std::string_view text;  // kText: the raw text
    std::string name;       // tags: lower-case name
    std::vector<HtmlAttribute> attributes;
    bool self_closing = false;
};

class HtmlTokenizer {
  public:
    explicit HtmlTokenizer(std::string_view html) : html_(html) {}

    // The next token; false at the end. Comments, doctypes and processing
    // instructions come as kOther; an unterminated tag at the end is dropped.
    bool Next(HtmlToken& token);

    // After the start tag of a raw text element (script, style, ...): its content up
    // to the matching end tag, which is consumed too.
    std::string_view TakeRawText(std::string_view name);

    // The remaining input, consumed (for plaintext).
    std::string_view TakeRest();

  private:
    bool ReadTag(HtmlToken& token);
    void SkipTo(std::string_view terminator);

    std::string_view html_;
    size_t pos_ = 0;
};

// Decodes character references (numeric ones and the common named ones) to UTF-8.
std::string DecodeHtmlEntities(std::string_view text);

// Escapes & < > " for use in element text and double-quoted attribute values (HTML, and
// XML such as the archive PDF's metadata packet).
// This is the converter's one markup escaper. The converter stands for a product built
// apart from the program: of the program's libraries it takes services (COM, the
// registry, the Outlook store reader, the process runner), never their text helpers, so
// its pages do not change when the program's writers change how they escape.
std::string EscapeHtml(std::string_view text);

// Appends a character named by a character reference or an escape as UTF-8; NUL,
// surrogates and values past U+10FFFF become U+FFFD.
void AppendReferencedChar(std::string& out, char32_t c);

}  // namespace tolvrek::component
