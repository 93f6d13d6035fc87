// Turning the bytes of a message part into UTF-8, the way mail readers cope with
// missing, wrong and unknown charset labels.
#pragma once

#include <string>
#include <string_view>

namespace tolvrek::component {

// Appends one character as UTF-8; a surrogate or a value past U+10FFFF becomes U+FFFD.
void AppendUtf8(std::string& out, char32_t c);

// Decodes bytes labelled with a MIME charset name to UTF-8. An empty or unknown label,
// or bytes the label cannot describe, fall back to UTF-8 when the bytes are valid UTF-8
// and to Windows-1252 otherwise, so the result is always valid UTF-8.
std::string DecodeToUtf8(std::string_view bytes, std::string_view charset);

// Windows-1252 (a superset of ISO-8859-1 for printable text) to UTF-8; never fails.
std::string Windows1252ToUtf8(std::string_view bytes);

bool IsValidUtf8(std::string_view text);

// A-Z made a-z; every other byte stays (labels, names and keys are compared this way).
std::string AsciiLower(std::string_view text);
char AsciiLower(char c);

// The value of a hexadecimal digit in either case; -1 for any other byte.
// The converter keeps this and its other text helpers (AsciiLower, EscapeHtml) to itself:
// it stands for a product built apart from the program and takes services from the
// program's libraries (COM, the registry, the Outlook store reader, the process runner),
// never their text helpers.
int HexValue(char c);

// CR LF and lone CR become LF.
std::string NormalizeLineBreaks(std::string_view text);

// The charset label of a Windows code page number (1252 -> "windows-1252", 932 ->
// "cp932"); empty for a number this converter does not know.
std::string CodePageCharset(int code_page);

// Bytes in a Windows code page to UTF-8, with DecodeToUtf8's fallbacks.
std::string CodePageToUtf8(std::string_view bytes, int code_page);

// The bytes of a body part read as text, and, when the part's own label was not
// followed, why (a sentence for the reader; empty when the label was followed).
struct DecodedText {
    std::string text;     // UTF-8
    std::string charset;  // the charset read, lower case
    std::string note;
};

// Reads a text body part the way mail readers cope with wrong labels. A byte-order
// mark decides first. Then the label, when the bytes are valid in it; an HTML part
// labelled with a generic Western set (us-ascii, iso-8859-1, windows-1252) whose own
// <meta> names another set that reads the bytes cleanly follows its <meta>, since
// those labels are the defaults that sending programs put on anything. Without a
// usable label: the HTML's <meta charset>/http-equiv, then UTF-8 when valid, then the
// detector, then windows-1252.
DecodedText DecodeBodyText(std::string_view bytes, std::string_view label, bool html);

// The charset an HTML document's <meta charset> or http-equiv Content-Type names,
// lower case; empty when it names none. Only the first 4096 bytes are looked at.
std::string HtmlMetaCharset(std::string_view html);

// The charset libuchardet guesses for the bytes, lower case; empty when it has no
// guess.
std::string DetectCharset(std::string_view bytes);

// The bytes in the charset as UTF-8, when they are valid text in it: the conversion
// meets no invalid sequence, and a single-byte set yields no C1 control characters
// (which only appear when the label is wrong).
bool DecodeCleanly(std::string_view bytes, std::string_view charset, std::string& out);

// Of two Windows code pages, the one that the bytes are text in: the only one that reads
// them cleanly, else the detector's choice when it names one of them, else first.
int ChooseCodePage(std::string_view bytes, int first, int second);

// The code page of an RTF or font character set number (\fcharset); 0 when the
// number names none (symbol fonts, the default set).
int CharsetCodePage(int charset);

}  // namespace tolvrek::component
