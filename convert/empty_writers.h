// The writers of "empty" result documents: the smallest well-formed document of each
// target format that shows a short notice, one paragraph, row or line per notice line.
// Every writer takes (target path, notice), replaces any file at the target, and uses
// "This is empty file" for an empty notice.
#pragma once

#include <vector>

#include "platform/sys/text.h"

namespace tolvrek {

inline constexpr StringView kEmptyNoticeText = u"This is empty file";

// The notice split at CR LF, lone CR and lone LF; a NUL ends the text and a final
// line break adds no empty line. No line at all gives the single default line.
std::vector<String> NoticeLines(StringView notice);

enum class TTextEncoding { Utf8, Ansi, Ascii };
// Writes the text's bytes (no byte-order mark) into a created or truncated file.
// True when the file exists afterwards; any error gives false.
bool WriteEncodedFile(StringView path, StringView text, TTextEncoding encoding);

// A ZIP package of deflated UTF-8 entries, in list order. False (touching nothing)
// when the lists differ in length; false on any error, keeping what was written.
bool WriteZipPackage(StringView path, const std::vector<String>& names,
                     const std::vector<String>& contents);

// These report whether the target exists afterwards; errors give false.
bool MakeEmptyHTML(StringView target, StringView notice);
bool MakeEmptyXHTML(StringView target, StringView notice);
bool MakeEmptyRTF(StringView target, StringView notice);
bool MakeEmptyDOCX(StringView target, StringView notice);
bool MakeEmptyXLSX(StringView target, StringView notice);
bool MakeEmptySQL(StringView target, StringView notice);
bool MakeEmptyTeX(StringView target, StringView notice);
bool MakeEmptyMHT(StringView target, StringView notice);

// UTF-8 with byte-order mark; file errors pass to the caller.
void MakeEmptyXML(StringView target, StringView notice);
// UTF-8 with byte-order mark; file errors pass to the caller. True when the target
// exists afterwards.
bool MakeEmptySVG(StringView target, StringView notice);

// OpenDocument package with the given media type and office:body contents. True only
// when the target exists with a size above 0; otherwise the target is deleted. A
// failure is handed to the information-note sink.
bool MakeEmptyODF(StringView target, StringView media_type, StringView body);
bool MakeEmptyODT(StringView target, StringView notice);
bool MakeEmptyODS(StringView target, StringView notice);

// True when the target exists with a size above 0. A failure goes to the
// information-note sink; nothing is deleted.
bool MakeEmptyJSON(StringView target, StringView notice);

// The notice as a ".txt" file beside the target, and a ".zip" archive holding it,
// staged as a part file. File errors pass to the caller; the ".txt" file stays.
void MakeTextAndZip(StringView target, StringView notice);

}  // namespace tolvrek
