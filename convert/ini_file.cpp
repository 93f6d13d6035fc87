/*
 * Reads and writes single values of INI text line by line. SectionOf and KeyOf classify each line.
 * ReadIniText walks the lines with a flag that holds only after a header naming the wanted
 * section. WriteIniString runs the same walk over the file's lines to replace, insert or append
 * one entry, then writes every line back.
 */
#include "convert/ini_file.h"

#include <unistd.h>

#include <vector>

#include "platform/sys/errors.h"
#include "platform/sys/file_status.h"
#include "util/file_util.h"
#include "util/process_runner.h"
#include "util/program_folder.h"
#include "xml/xml_ini.h"

namespace tolvrek {
namespace {

// "[name]" gives name; anything else is no section header.
bool SectionOf(const String& line, String& name) {
    const String t = Trim(line);
    // The first "]" ends the name, so "[Tools] x" gives "Tools" and "[]" gives an empty name; a
    // line with no "]" is no header.
    if (t.size() < 2 || t.front() != u'[') return false;
    const size_t close = t.find(u']');
    if (close == String::npos) return false;
    name = Trim(StringView(t).substr(1, close - 1));
    return true;
}

// "key=value" gives both, trimmed; comments and lines without "=" give nothing.
bool KeyOf(const String& line, String& key, String& value) {
    const String t = Trim(line);
    // Lines starting with ";" are comments. The first "=" splits the line, so "a=b=c" gives key
    // "a" and value "b=c".
    if (t.empty() || t.front() == u';') return false;
    const size_t eq = t.find(u'=');
    if (eq == String::npos) return false;
    key = Trim(StringView(t).substr(0, eq));
    value = Trim(StringView(t).substr(eq + 1));
    return true;
}

}  // namespace

String ReadIniText(StringView text, StringView section, StringView key, StringView default_value) {
    bool inside = false;
    for (const String& line : SplitTextLines(text)) {
        String name, value;
        if (SectionOf(line, name)) {
            // Every header sets the flag afresh, so a later section of the same name is searched
            // too, and keys before the first header are never read.
            inside = SameTextAscii(name, section);
        } else if (inside && KeyOf(line, name, value) && SameTextAscii(name, key)) {
            // Only a full pair is removed: "\"x\"" gives x, while a lone quote of size one stays.
            if (value.size() >= 2 && value.front() == u'"' && value.back() == u'"')
                value = value.substr(1, value.size() - 2);
            return value;
        }
    }
    return String(default_value);
}

String ReadIniString(StringView file_name, StringView section, StringView key,
                     StringView default_value) {
    if (!FileExists(file_name)) return String(default_value);
    return ReadIniText(ReadTextFile(file_name), section, key, default_value);
}

bool WriteIniString(StringView file_name, StringView section, StringView key, StringView value) {
    try {
        std::vector<String> lines;
        if (FileExists(file_name)) lines = SplitTextLines(ReadTextFile(file_name));
        const String entry = String(key) + u"=" + String(value);
        bool inside = false, done = false;
        size_t insert_at = String::npos;  // after the section's last non-blank line
        for (size_t i = 0; i < lines.size() && !done; ++i) {
            String name, v;
            if (SectionOf(lines[i], name)) {
                // Only the first section of that name is edited; the walk stops at the next
                // header.
                if (inside) break;
                inside = SameTextAscii(name, section);
                if (inside) insert_at = i + 1;
            } else if (inside) {
                if (KeyOf(lines[i], name, v) && SameTextAscii(name, key)) {
                    lines[i] = entry;
                    done = true;
                } else if (!Trim(lines[i]).empty()) {
                    // insert_at trails the section's last non-blank line, so blank lines before
                    // the next header stay below the new key. For "[A]", "x=1", "", "[B]" the key
                    // goes in at index 2.
                    insert_at = i + 1;
                }
            }
        }
        if (!done) {
            if (insert_at != String::npos) {
                lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insert_at), entry);
            } else {
                if (!lines.empty() && !Trim(lines.back()).empty()) lines.emplace_back();
                lines.push_back(u"[" + String(section) + u"]");
                lines.push_back(entry);
            }
        }
        String text;
        for (const String& l : lines)
            text += l + u"\r\n";
        ReplaceFileContents(file_name, ToAnsi(text));
        return true;
    } catch (const EAbort&) {
        throw;
    } catch (...) {
        return false;
    }
}

String ProgramIniPath() {
    char buffer[4096];
    // readlink writes no terminator, so only the n bytes it reports are used; on failure exe stays
    // empty.
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
    const String exe = n > 0 ? FromOsPath(std::string_view(buffer, static_cast<size_t>(n))) : u"";
    return ProgramFolder() + NameWithoutExt(FileNameOf(exe), false) + u".ini";
}

}  // namespace tolvrek
