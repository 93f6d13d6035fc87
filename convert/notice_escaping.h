// How a notice text is made safe for each format the empty-result writers produce.
// Characters are UTF-16 code units throughout.
#pragma once

#include <string>
#include <string_view>

#include "platform/sys/text.h"

namespace tolvrek {

// HTML, XHTML, DOCX, XLSX: TAB, LF and CR become a space; " & < > become entities;
// other control characters are dropped.
String EscapeHTMLText(StringView text);
// RTF: TAB is \tab, \ { } get a backslash, other controls a space, 128 and above
// \uN? with N the code unit as a signed 16-bit number. The result is ASCII.
String EscapeRTFText(StringView text);
// SQL line comments: TAB stays, NEL and the Unicode line and paragraph separators
// become a space, other control characters are dropped.
String CleanSQLCommentText(StringView text);
// LaTeX: special characters as escapes or text commands, and "{}" between the
// characters of a pair that TeX would join into a ligature (-- '' `` !` ?`).
String EscapeTeXText(StringView text);
// SVG, OpenDocument, XML: only & < > are replaced; quotes and controls stay.
String EscapeXMLText(StringView text);
// A JSON string's contents (without the surrounding quotes).
String EscapeJSONText(StringView text);

// Quoted-printable with soft line breaks that keep every line within 76 characters
// (75 plus the "="). CR LF pairs stay hard line breaks.
std::string QuotedPrintableEncode(std::string_view bytes);

}  // namespace tolvrek
