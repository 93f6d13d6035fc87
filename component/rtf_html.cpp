/*
 * Converts RTF to HTML in one pass over the text, keeping a stack of group states so that closing
 * a group restores the formatting and destination that held before it. Control words are
 * dispatched by the current destination: font table, colour table, picture, field instruction,
 * list text, skipped, HTML tag or text. Text bytes are buffered under one code page and turned
 * into UTF-8 when the formatting or the code page changes. Inline tags are opened only when text
 * needs them, and paragraphs become <p>, <li> or table cells. When the RTF carries HTML
 * (\fromhtml1), only its text and htmltag contents are appended as they stand, with no generated
 * markup. Pictures are decoded into RtfHtml::pictures and referred to by cid.
 */
#include "component/rtf_html.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "component/charset.h"
#include "component/html_tokenizer.h"

namespace tolvrek::component {
namespace {

// Deeper nesting is read as if flat; hostile input must not grow the state stack.
constexpr size_t kMaxDepth = 512;
// Hex digits of one picture kept at most (64 MB of picture).
constexpr size_t kMaxPictureHex = 128u * 1024 * 1024;

// Where the bytes and words of the current group go; it is kept in State, so closing a group gives
// the outer group's destination back.
enum class Dest {
    kText,
    kSkip,
    kFontTable,
    kColorTable,
    kHtmlTag,
    kPicture,
    kFieldInst,
    kListText
};

// How characters look; compared to decide when the inline markup changes.
struct CharFormat {
    bool bold = false, italic = false, underline = false, strike = false;
    int font = -1;      // -1: the document's default font
    int size = 0;       // half-points; 0: not given
    int color = 0;      // index into the colour table; 0: automatic
    int highlight = 0;  // index into the colour table; 0: none
    int link = 0;       // 1-based index of the hyperlink the text belongs to; 0: none
    // SyncFormatting compares the whole format, so that tags are reopened only when some attribute
    // has changed.
    bool operator==(const CharFormat&) const = default;
};

// How a paragraph is laid out; twips unless said otherwise.
struct ParaFormat {
    int space_before = 0, space_after = 0;
    int line = 0;  // \sl: 0 automatic, > 0 at least, < 0 exactly
    // \slmult: when it is set and line is above zero, line is counted in 240ths of single spacing,
    // so \sl360 gives 150%.
    bool line_multiple = false;
    int left = 0, right = 0, first = 0;
    char align = 'l';  // l, c, r, j
    int list_level = 0;
};

// Everything a '{' saves and the matching '}' restores as a whole.
struct State {
    Dest dest = Dest::kText;
    CharFormat format;
    ParaFormat para;
    bool in_table = false;  // \intbl: the paragraph sits in a table cell
    bool html_rtf = false;  // \htmlrtf: RTF-only text that the HTML does not have
    int skip_after_unicode = 1;
};

// Sizes and indents are given in twips (1/20 point).
std::string Points(int twips) {
    // Twips times 5 gives hundredths of a point: 30 twips is 150, which prints as "1.5pt".
    const int hundredths = twips * 5;  // twips / 20 * 100
    std::string out = std::to_string(hundredths / 100);
    const int rest = std::abs(hundredths % 100);
    if (rest != 0) {
        // to_string drops the sign when the whole part is zero: -10 twips is -50 hundredths, so
        // the "-" is added back to give "-0.5pt".
        out = (hundredths < 0 && hundredths / 100 == 0 ? "-" : "") + out + "." +
              (rest < 10 ? "0" : "") + std::to_string(rest);
        // The fraction is trimmed, so 2 twips (10 hundredths) prints "0.1pt" rather than "0.10pt".
        while (out.back() == '0')
            out.pop_back();
    }
    return out + "pt";
}

// Plain words of a font name: what may stand inside a quoted CSS family name.
std::string CssFontName(std::string_view name) {
    // Drops quotes, semicolons, angle brackets, ampersands, backslashes and control characters,
    // then trailing spaces.
    std::string out;
    for (char c : name)
        if (c != '\'' && c != '"' && c != ';' && c != '<' && c != '>' && c != '&' && c != '\\' &&
            static_cast<unsigned char>(c) >= 0x20)
            out += c;
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
bool IsLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Destinations whose content is not body text.
bool IsSkippedDestination(std::string_view word) {
    static constexpr std::string_view kSkipped[] = {"colortbl",
                                                    "stylesheet",
                                                    "info",
                                                    "listtable",
                                                    "listoverridetable",
                                                    "revtbl",
                                                    "header",
                                                    "headerl",
                                                    "headerr",
                                                    "headerf",
                                                    "footer",
                                                    "footerl",
                                                    "footerr",
                                                    "footerf",
                                                    "fldinst",
                                                    "pn",
                                                    "nonshppict",
                                                    "object",
                                                    "objdata",
                                                    "xe",
                                                    "tc",
                                                    "txe",
                                                    "themedata",
                                                    "datastore",
                                                    "mhtmltag",
                                                    "rsidtbl",
                                                    "generator",
                                                    "latentstyles",
                                                    "xmlnstbl",
                                                    "filetbl",
                                                    "pgdsctbl",
                                                    "colorschememapping",
                                                    "bkmkstart",
                                                    "bkmkend",
                                                    "footnote",
                                                    "annotation",
                                                    "atnid",
                                                    "atnauthor",
                                                    "password",
                                                    "template",
                                                    "userprops",
                                                    "docvar"};
    return std::find(std::begin(kSkipped), std::end(kSkipped), word) != std::end(kSkipped);
}

// A picture being read: its kind, hex digits and shown size (twips, percent).
struct Picture {
    std::string type, hex;
    int width = 0, height = 0, scale_x = 100, scale_y = 100;
};

class RtfReader {
  public:
    // rtf_ is a view, so the caller's text has to outlive Run; a code page of zero or less means
    // 1252.
    RtfReader(std::string_view rtf, int default_code_page)
        : rtf_(rtf), ansi_code_page_(default_code_page > 0 ? default_code_page : 1252) {}

    RtfHtml Run() {
        // Decided once from the document's start, before any group is read; much of the reader
        // branches on it.
        result_.encapsulated = IsEncapsulatedHtml(rtf_);
        while (pos_ < rtf_.size()) {
            const char c = rtf_[pos_];
            if (c == '{') {
                ++pos_;
                PushGroup();
            } else if (c == '}') {
                ++pos_;
                PopGroup();
            } else if (c == '\\') {
                ++pos_;
                ReadControl();
            } else if (c == '\r' || c == '\n') {
                ++pos_;
            } else {
                ++pos_;
                // Ends the group start, so a later control word in this group is not taken as a
                // destination word.
                group_start_ = false;
                if (pending_skip_ > 0) {
                    --pending_skip_;
                    continue;
                }
                Byte(static_cast<unsigned char>(c));
            }
        }
        FlushBytes();
        // Carried HTML goes out as it was appended; only generated HTML needs its open elements
        // closed and the default font put around it.
        if (!result_.encapsulated) {
            EndDocument();
            const std::string family = FontFamily(default_font_);
            // The default font is set once around the whole body, which is why SyncFormatting
            // leaves it out of each span.
            if (!family.empty() && !result_.html.empty())
                result_.html = "<div style=\"" + family + "\">\n" + result_.html + "</div>\n";
        }
        return std::move(result_);
    }

  private:
    void PushGroup() {
        FlushBytes();
        group_start_ = true;
        // Beyond kMaxDepth nothing is pushed, only counted, so deeper groups share the state of
        // the group at the limit.
        if (stack_.size() >= kMaxDepth) {
            ++overflow_;
            return;
        }
        stack_.push_back(state_);
    }

    void PopGroup() {
        group_start_ = false;
        pending_skip_ = 0;
        if (overflow_ > 0) {
            --overflow_;
            return;
        }
        // A '}' without a matching '{' is ignored.
        if (stack_.empty()) return;
        FlushBytes();
        const Dest was = state_.dest;
        state_ = stack_.back();
        stack_.pop_back();
        // Leaving the picture group is what completes the picture; a nested group inside it keeps
        // the picture open.
        if (was == Dest::kPicture && state_.dest != Dest::kPicture) EndPicture();
    }

    // Example: "\fs24 " gives the word fs with parameter 24, and the space is taken as the word's
    // delimiter; "\b" has no parameter.
    void ReadControl() {
        if (pos_ >= rtf_.size()) return;
        const char c = rtf_[pos_];
        if (!IsLetter(c)) {
            ++pos_;
            ControlSymbol(c);
            return;
        }
        const size_t start = pos_;
        while (pos_ < rtf_.size() && IsLetter(rtf_[pos_]) && pos_ - start < 32)
            ++pos_;
        const std::string_view word = rtf_.substr(start, pos_ - start);
        bool has_param = false;
        long long param = 0;
        bool negative = false;
        if (pos_ < rtf_.size() && rtf_[pos_] == '-') {
            negative = true;
            ++pos_;
        }
        size_t digits = 0;
        while (pos_ < rtf_.size() && IsDigit(rtf_[pos_])) {
            // Digits after the tenth are read past but ignored, so the value stays in a long long
            // and is then clamped to the int range.
            if (digits < 10) param = param * 10 + (rtf_[pos_] - '0');
            ++digits;
            ++pos_;
            has_param = true;
        }
        if (negative) param = -param;
        if (pos_ < rtf_.size() && rtf_[pos_] == ' ') ++pos_;
        const bool first_in_group = group_start_;
        group_start_ = false;
        ControlWord(word, has_param,
                    static_cast<int>(std::clamp<long long>(param, -2147483647, 2147483647)),
                    first_in_group);
    }

    // Handles a backslash followed by a character that is not a letter.
    void ControlSymbol(char c) {
        const bool first_in_group = group_start_;
        group_start_ = false;
        switch (c) {
            case '*':
                // The destination word after \* still counts as the group's first.
                if (first_in_group) star_ = true;
                group_start_ = first_in_group;
                return;
            case '\'': {
                // \'hh: both positions are taken even when a digit is not hex, and such a byte is
                // dropped; a cut-off escape ends the reading.
                if (pos_ + 1 < rtf_.size()) {
                    const int high = HexValue(rtf_[pos_]), low = HexValue(rtf_[pos_ + 1]);
                    pos_ += 2;
                    if (high < 0 || low < 0) return;
                    if (pending_skip_ > 0) {
                        --pending_skip_;
                        return;
                    }
                    Byte(static_cast<unsigned char>(high * 16 + low));
                } else {
                    pos_ = rtf_.size();
                }
                return;
            }
            case '~':
                // \~ is a non-breaking space, \_ becomes a plain hyphen and \- (an optional
                // hyphen) is dropped.
                return Text("\xC2\xA0");
            case '_':
                return Text("-");
            case '-':
                return;
            case '\\':
            case '{':
            case '}': {
                if (pending_skip_ > 0) {
                    --pending_skip_;
                    return;
                }
                return Byte(static_cast<unsigned char>(c));
            }
            // A backslash before a raw line break is a paragraph end, the same as \par.
            case '\r':
            case '\n':
                return Paragraph();
            default:
                return;
        }
    }

    void ControlWord(std::string_view word, bool has_param, int param, bool first_in_group) {
        const bool star = star_;
        star_ = false;
        // Bytes read so far belong to the formatting before this word.
        FlushBytes();
        // Destinations: only their first word decides.
        if (first_in_group && DestinationWord(word, star)) return;
        if (state_.dest == Dest::kSkip) return;
        if (state_.dest == Dest::kFontTable) return FontTableWord(word, has_param, param);
        if (state_.dest == Dest::kColorTable) return ColorTableWord(word, param);
        if (state_.dest == Dest::kPicture) return PictureWord(word, has_param, param);
        // Field instructions and list markers take only their bytes; \bin here skips its data so
        // that it is not read as text.
        if (state_.dest == Dest::kFieldInst || state_.dest == Dest::kListText) {
            if (word == "bin" && has_param && param > 0)
                pos_ = std::min(rtf_.size(), pos_ + static_cast<size_t>(param));
            return;
        }

        // HTML carried in RTF has its own formatting, so formatting words are ignored there.
        if (TextWord(word, has_param, param) || result_.encapsulated) return;
        FormatWord(word, has_param, param);
    }

    // The first word of a group, which may make the group a destination; true when it
    // did (or is a word that only marks one, like \field).
    bool DestinationWord(std::string_view word, bool star) {
        // The contents of htmltag are passed through as they stand, since Suppressed lets this
        // destination through.
        if (word == "htmltag") {
            FlushBytes();
            state_.dest = Dest::kHtmlTag;
            return true;
        }
        if (word == "fonttbl") {
            state_.dest = Dest::kFontTable;
            return true;
        }
        // In carried HTML the colour table is not needed; colortbl then reaches the skip list
        // further down.
        if (word == "colortbl" && !result_.encapsulated) {
            state_.dest = Dest::kColorTable;
            // -1 marks a component that has not been given; a ';' with none given makes an empty
            // entry, which means automatic.
            color_ = {-1, -1, -1};
            return true;
        }
        if (word == "pict") {
            FlushBytes();
            state_.dest = Dest::kPicture;
            picture_ = Picture{};
            return true;
        }
        // Hyperlinks and list markers are read only from plain RTF body text.
        if (!result_.encapsulated && state_.dest == Dest::kText) {
            if (word == "fldinst") {
                state_.dest = Dest::kFieldInst;
                field_instruction_.clear();
                return true;
            }
            if (word == "fldrslt") {
                // The link is set in the result group's own state, so it ends when that group
                // closes; format.link counts from 1 into links_.
                if (std::string href = HyperlinkTarget(field_instruction_); !href.empty()) {
                    links_.push_back(std::move(href));
                    state_.format.link = static_cast<int>(links_.size());
                }
                field_instruction_.clear();
                return true;
            }
            if (word == "pntext" || word == "listtext") {
                state_.dest = Dest::kListText;
                list_marker_.clear();
                list_item_ = true;
                return true;
            }
        }
        // When they were not handled above, these words just mark a group and leave its
        // destination as it is.
        if (word == "shppict" || word == "fldrslt" || word == "pntext" || word == "listtext" ||
            word == "field")
            return true;
        // Any group starting with \* that is not handled above is dropped, together with the
        // listed non-body destinations.
        if (star || IsSkippedDestination(word)) {
            FlushBytes();
            state_.dest = Dest::kSkip;
            return true;
        }
        return false;
    }

    // A word inside the font table: a font's number, character set and family.
    void FontTableWord(std::string_view word, bool has_param, int param) {
        // \f starts a new font definition; Byte collects its name up to the ';'.
        if (word == "f" && has_param) {
            font_being_defined_ = param;
            font_name_.clear();
        }
        if ((word == "fcharset" || word == "cpg") && font_being_defined_ >= 0) {
            // \cpg gives a code page directly and \fcharset a character set that CharsetCodePage
            // maps; zero or less leaves the font without one.
            const int code_page = word == "cpg" ? param : CharsetCodePage(param);
            if (code_page > 0) font_code_page_[font_being_defined_] = code_page;
        }
        if (font_being_defined_ >= 0) {
            static constexpr std::pair<std::string_view, const char*> kFamilies[] = {
                {"froman", "serif"},
                {"fswiss", "sans-serif"},
                {"fmodern", "monospace"},
                {"fscript", "cursive"},
                {"fdecor", "fantasy"}};
            for (const auto& [family_word, family] : kFamilies)
                if (word == family_word) font_family_[font_being_defined_] = family;
        }
    }

    // A word inside the colour table: one component of the colour being defined.
    void ColorTableWord(std::string_view word, int param) {
        // A missing parameter gives 0 and out-of-range values are clamped to 0–255.
        const int value = std::clamp(param, 0, 255);
        if (word == "red") color_[0] = value;
        if (word == "green") color_[1] = value;
        if (word == "blue") color_[2] = value;
    }

    // A word inside a picture: its format, size and scale, or its binary data.
    void PictureWord(std::string_view word, bool has_param, int param) {
        static constexpr std::pair<std::string_view, const char*> kTypes[] = {
            {"pngblip", "image/png"},
            {"jpegblip", "image/jpeg"},
            {"emfblip", "image/emf"},
            {"wmetafile", "image/wmf"},
            {"dibitmap", "image/bmp"}};
        // Any other format leaves type empty, and EndPicture then drops the picture.
        for (const auto& [type_word, type] : kTypes) {
            if (word == type_word) {
                picture_.type = type;
                return;
            }
        }
        if (word == "picwgoal" && has_param)
            picture_.width = param;
        else if (word == "pichgoal" && has_param)
            picture_.height = param;
        else if (word == "picscalex" && has_param)
            picture_.scale_x = param;
        else if (word == "picscaley" && has_param)
            picture_.scale_y = param;
        else if (word == "bin" && has_param && param > 0)
            ReadBinary(static_cast<size_t>(param));
    }

    // Words that stand for text, or change how bytes become text; true when the word is
    // one of them.
    bool TextWord(std::string_view word, bool has_param, int param) {
        if (word == "u" && has_param) {
            Unicode(param);
            return true;
        }
        if (word == "uc" && has_param) {
            // Clamped to 0–8 and stored in the group state, so the count ends with its group.
            state_.skip_after_unicode = std::clamp(param, 0, 8);
            return true;
        }
        if (word == "ansicpg" && has_param && param > 0) {
            // Bytes already buffered still belong to the old code page.
            FlushBytes();
            ansi_code_page_ = param;
            return true;
        }
        if (word == "deff" && has_param) {
            default_font_ = param;
            return true;
        }
        if (word == "f" && has_param) {
            state_.format.font = param;
            return true;
        }
        if (word == "htmlrtf") {
            FlushBytes();
            // \htmlrtf and \htmlrtf1 start RTF-only text, and \htmlrtf0 ends it.
            state_.html_rtf = !has_param || param != 0;
            return true;
        }
        if (word == "bin" && has_param && param > 0) {
            // Binary data outside a picture has no text in it.
            pos_ = std::min(rtf_.size(), pos_ + static_cast<size_t>(param));
            return true;
        }
        // In carried HTML, \page is not a paragraph end and is ignored.
        if (word == "par" || (word == "page" && !result_.encapsulated)) {
            Paragraph();
            return true;
        }
        if (word == "line") {
            if (result_.encapsulated)
                Text("\r\n");
            else
                Markup("<br>");
            return true;
        }
        static constexpr std::pair<std::string_view, const char*> kSymbols[] = {
            {"tab", "\t"},
            {"emdash", "\xE2\x80\x94"},
            {"endash", "\xE2\x80\x93"},
            {"bullet", "\xE2\x80\xA2"},
            {"lquote", "\xE2\x80\x98"},
            {"rquote", "\xE2\x80\x99"},
            {"ldblquote", "\xE2\x80\x9C"},
            {"rdblquote", "\xE2\x80\x9D"}};
        for (const auto& [symbol_word, text] : kSymbols) {
            if (word == symbol_word) {
                Text(text);
                return true;
            }
        }
        return false;
    }

    // Character, paragraph and table formatting.
    void FormatWord(std::string_view word, bool has_param, int param) {
        // A toggle with no parameter or a nonzero one turns on; \b0 turns off.
        const bool on = !has_param || param != 0;
        CharFormat& format = state_.format;
        ParaFormat& para = state_.para;
        if (word == "b")
            format.bold = on;
        else if (word == "i")
            format.italic = on;
        else if (word == "ul" || word == "uld" || word == "uldash" || word == "uldb" ||
                 word == "ulth" || word == "ulw" || word == "ulwave")
            format.underline = on;
        else if (word == "ulnone")
            format.underline = false;
        else if (word == "strike" || word == "striked")
            format.strike = on;
        else if (word == "fs" && has_param)
            format.size = std::clamp(param, 0, 3276);
        else if (word == "cf" && has_param)
            format.color = std::max(0, param);
        else if ((word == "highlight" || word == "cb" || word == "chcbpat") && has_param)
            format.highlight = std::max(0, param);
        else if (word == "plain") {
            // \plain resets the character format but keeps the hyperlink, so the link's text stays
            // linked.
            CharFormat plain;
            plain.link = format.link;
            format = plain;
        } else if (word == "pard") {
            // \pard resets the paragraph layout and takes the paragraph out of the table; the
            // row's cell edges stay.
            para = ParaFormat{};
            state_.in_table = false;
        } else if (word == "sb" && has_param)
            para.space_before = std::clamp(param, 0, 31680);
        else if (word == "sa" && has_param)
            para.space_after = std::clamp(param, 0, 31680);
        else if (word == "sl" && has_param)
            para.line = std::clamp(param, -31680, 31680);
        else if (word == "slmult" && has_param)
            para.line_multiple = param != 0;
        else if (word == "li" && has_param)
            para.left = std::clamp(param, -31680, 31680);
        else if (word == "ri" && has_param)
            para.right = std::clamp(param, -31680, 31680);
        else if (word == "fi" && has_param)
            para.first = std::clamp(param, -31680, 31680);
        else if (word == "ql")
            para.align = 'l';
        else if (word == "qc")
            para.align = 'c';
        else if (word == "qr")
            para.align = 'r';
        else if (word == "qj")
            para.align = 'j';
        else if (word == "ilvl" && has_param)
            para.list_level = std::clamp(param, 0, 8);
        else if (word == "intbl")
            state_.in_table = true;
        else if (word == "trowd")
            row_edges_.clear();
        else if (word == "trleft" && has_param)
            row_left_ = std::clamp(param, -316800, 316800);
        else if (word == "cellx" && has_param && row_edges_.size() < 64)
            row_edges_.push_back(std::clamp(param, -316800, 316800));
        else if (word == "cell" || word == "nestcell")
            EndCell();
        else if (word == "row" || word == "nestrow")
            EndRow();
    }

    // The target of a HYPERLINK field instruction: its quoted or bare URL, or "#name"
    // for a link to a bookmark (\l); empty when the field is something else.
    static std::string HyperlinkTarget(std::string_view instruction) {
        // Switches are skipped as two characters, and the first non-empty word after HYPERLINK is
        // the target: HYPERLINK \l "sec2" gives "#sec2".
        size_t at = instruction.find_first_not_of(" \t\r\n");
        if (at == std::string_view::npos || instruction.substr(at, 9) != "HYPERLINK") return {};
        at += 9;
        bool bookmark = false;
        std::string target;
        while (at < instruction.size()) {
            while (at < instruction.size() && (instruction[at] == ' ' || instruction[at] == '\t'))
                ++at;
            if (at >= instruction.size()) break;
            if (instruction[at] == '\\' && at + 1 < instruction.size()) {
                bookmark = bookmark || instruction[at + 1] == 'l';
                at += 2;
                continue;
            }
            size_t end;
            if (instruction[at] == '"') {
                end = instruction.find('"', at + 1);
                if (end == std::string_view::npos) end = instruction.size();
                target = std::string(instruction.substr(at + 1, end - at - 1));
                ++end;
            } else {
                end = instruction.find_first_of(" \t", at);
                if (end == std::string_view::npos) end = instruction.size();
                target = std::string(instruction.substr(at, end - at));
            }
            // An empty quoted word such as "" does not end the search.
            if (!target.empty()) break;
            at = end;
        }
        if (target.empty()) return {};
        return bookmark && target[0] != '#' ? "#" + target : target;
    }

    void ReadBinary(size_t count) {
        // Stops at the text's end; hex beyond kMaxPictureHex is dropped, but the position still
        // moves past all of the data.
        const size_t n = std::min(count, rtf_.size() - pos_);
        static constexpr char kHex[] = "0123456789abcdef";
        for (size_t i = 0; i < n; ++i) {
            const unsigned char b = static_cast<unsigned char>(rtf_[pos_ + i]);
            if (picture_.hex.size() >= kMaxPictureHex) break;
            picture_.hex += kHex[b >> 4];
            picture_.hex += kHex[b & 15];
        }
        pos_ += n;
    }

    int CurrentCodePage() const {
        // Text without a \f uses the \deff font; a font with no code page of its own, or with
        // 1252, falls back to \ansicpg.
        int font = state_.format.font >= 0 ? state_.format.font : default_font_;
        auto found = font_code_page_.find(font);
        // A Western font in a document of another code page usually still holds that
        // code page's bytes; only a font naming a non-Western set overrides it.
        if (found != font_code_page_.end() && found->second != 1252) return found->second;
        return ansi_code_page_;
    }

    // HTML tag contents always pass, any other non-text destination never does, and body text
    // passes unless inside \htmlrtf.
    bool Suppressed() const {
        if (state_.dest == Dest::kHtmlTag) return false;
        if (state_.dest != Dest::kText) return true;
        return state_.html_rtf;
    }

    void Byte(unsigned char b) {
        switch (state_.dest) {
            case Dest::kPicture:
                if (HexValue(static_cast<char>(b)) >= 0 && picture_.hex.size() < kMaxPictureHex)
                    picture_.hex += static_cast<char>(b);
                return;
            case Dest::kFontTable:
                // A ';' ends the font's name, which is decoded as 1252 whatever the font's own
                // character set is.
                if (b == ';') {
                    if (font_being_defined_ >= 0)
                        font_name_of_[font_being_defined_] =
                            CssFontName(CodePageToUtf8(font_name_, 1252));
                    font_name_.clear();
                } else if (font_name_.size() < 256) {
                    font_name_ += static_cast<char>(b);
                }
                return;
            case Dest::kColorTable:
                // One entry per ';', at most 4096: "\red255\green0\blue0;" gives "#ff0000", and a
                // missing component counts as 0.
                if (b == ';' && colors_.size() < 4096) {
                    if (color_[0] < 0 && color_[1] < 0 && color_[2] < 0) {
                        colors_.emplace_back();
                    } else {
                        char hex[8];
                        std::snprintf(hex, sizeof hex, "#%02x%02x%02x", std::max(0, color_[0]),
                                      std::max(0, color_[1]), std::max(0, color_[2]));
                        colors_.emplace_back(hex);
                    }
                    color_ = {-1, -1, -1};
                }
                return;
            case Dest::kFieldInst:
                if (field_instruction_.size() < 4096 && !state_.html_rtf)
                    field_instruction_ += static_cast<char>(b);
                return;
            case Dest::kListText:
                if (list_marker_.size() < 64) list_marker_ += static_cast<char>(b);
                return;
            default:
                break;
        }
        if (Suppressed()) return;
        const int code_page = CurrentCodePage();
        // A change of code page flushes first, so each run of bytes is decoded with the one code
        // page it was written in.
        if (!bytes_.empty() && code_page != bytes_code_page_) FlushBytes();
        bytes_code_page_ = code_page;
        bytes_ += static_cast<char>(b);
    }

    void Unicode(int value) {
        // The fallback skip is armed even when the character itself is suppressed, since its
        // fallback bytes follow anyway.
        pending_skip_ = state_.skip_after_unicode;
        if (state_.dest == Dest::kListText && value > 0 && value < 0xD800) {
            AppendUtf8(list_marker_, static_cast<char32_t>(value));
            return;
        }
        if (Suppressed()) return;
        char32_t c = static_cast<char32_t>(value < 0 ? value + 65536 : value) & 0xFFFF;
        if (c >= 0xD800 && c <= 0xDBFF) {
            high_surrogate_ = c;
            return;
        }
        if (c >= 0xDC00 && c <= 0xDFFF && high_surrogate_) {
            // A high half is kept until its low half arrives: 0xD83D then 0xDE00 give 0x1F600.
            c = 0x10000 + ((high_surrogate_ - 0xD800) << 10) + (c - 0xDC00);
        }
        high_surrogate_ = 0;
        std::string utf8;
        AppendUtf8(utf8, c);
        Text(utf8);
    }

    void FlushBytes() {
        if (bytes_.empty()) return;
        std::string text = CodePageToUtf8(bytes_, bytes_code_page_);
        bytes_.clear();
        Emit(text);
    }

    // Text that is already UTF-8.
    void Text(std::string_view utf8) {
        if (Suppressed()) return;
        FlushBytes();
        Emit(utf8);
    }

    // Carried HTML is appended as source; otherwise text is escaped inside the current formatting,
    // and a tab becomes four no-break spaces.
    void Emit(std::string_view utf8) {
        if (result_.encapsulated) {
            result_.html.append(utf8);
            return;
        }
        SyncFormatting();
        if (utf8 == "\t")
            paragraph_ += "&#160;&#160;&#160;&#160;";
        else
            paragraph_ += EscapeHtml(utf8);
    }

    void Markup(std::string_view html) {
        if (Suppressed()) return;
        FlushBytes();
        SyncFormatting();
        paragraph_ += html;
    }

    // In carried HTML, \par stands for a line break in the HTML source.
    void Paragraph() {
        if (Suppressed()) return;
        FlushBytes();
        if (result_.encapsulated) {
            result_.html += "\r\n";
            return;
        }
        EndParagraph(true);
    }

    // "font-family:...;" for a font of the font table; empty for one it lacks.
    std::string FontFamily(int font) const {
        auto name = font_name_of_.find(font);
        if (name == font_name_of_.end() || name->second.empty()) return {};
        std::string style = "font-family:'" + EscapeHtml(name->second) + "'";
        if (auto family = font_family_.find(font); family != font_family_.end())
            style += std::string(",") + family->second;
        return style + ';';
    }

    // Index 0, an index past the table and an empty entry (automatic) all give no colour, so no
    // style is written.
    const std::string* Color(int index) const {
        if (index <= 0 || static_cast<size_t>(index) >= colors_.size() ||
            colors_[static_cast<size_t>(index)].empty())
            return nullptr;
        return &colors_[static_cast<size_t>(index)];
    }

    // Opens and closes inline tags so that the next text has the current formatting.
    void SyncFormatting() {
        const CharFormat& format = state_.format;
        // Any change closes all open tags and opens them again in the order a, span, b, i, u, s;
        // CloseFormatting closes them in reverse.
        if (formatting_open_ && open_ == format) return;
        CloseFormatting();
        if (format.link > 0)
            paragraph_ +=
                "<a href=\"" + EscapeHtml(links_[static_cast<size_t>(format.link - 1)]) + "\">";
        std::string style;
        const int font = format.font >= 0 ? format.font : default_font_;
        // The default font is the whole body's (see Run).
        if (font != default_font_) style += FontFamily(font);
        // The size is in half-points, and times 10 gives twips: \fs24 is 240 twips, "12pt".
        if (format.size > 0) style += "font-size:" + Points(format.size * 10) + ';';
        if (const std::string* color = Color(format.color)) style += "color:" + *color + ';';
        if (const std::string* color = Color(format.highlight))
            style += "background-color:" + *color + ';';
        if (!style.empty()) paragraph_ += "<span style=\"" + style + "\">";
        if (format.bold) paragraph_ += "<b>";
        if (format.italic) paragraph_ += "<i>";
        if (format.underline) paragraph_ += "<u>";
        if (format.strike) paragraph_ += "<s>";
        open_ = format;
        open_span_ = !style.empty();
        formatting_open_ = true;
    }

    void CloseFormatting() {
        if (!formatting_open_) return;
        if (open_.strike) paragraph_ += "</s>";
        if (open_.underline) paragraph_ += "</u>";
        if (open_.italic) paragraph_ += "</i>";
        if (open_.bold) paragraph_ += "</b>";
        if (open_span_) paragraph_ += "</span>";
        if (open_.link > 0) paragraph_ += "</a>";
        formatting_open_ = false;
        open_span_ = false;
    }

    // The paragraph's layout as CSS; margins are always given, since a mail reader
    // shows RTF paragraphs without the gaps HTML puts between <p> elements.
    std::string ParagraphStyle(bool list_item) const {
        // The margins are top, right, bottom, left; a list item's left indent comes from its list
        // element instead.
        const ParaFormat& para = state_.para;
        std::string style = "margin:" + Points(para.space_before) + " " + Points(para.right) + " " +
                            Points(para.space_after) + " " +
                            (list_item ? std::string("0pt") : Points(para.left)) + ";";
        if (para.first != 0 && !list_item) style += "text-indent:" + Points(para.first) + ";";
        if (para.align == 'c') style += "text-align:center;";
        if (para.align == 'r') style += "text-align:right;";
        if (para.align == 'j') style += "text-align:justify;";
        if (para.line > 0 && para.line_multiple) {
            // \sl360\slmult1 gives 360 * 100 / 240 = 150%; exactly 100% adds nothing.
            const int percent = para.line * 100 / 240;
            if (percent != 100) style += "line-height:" + std::to_string(percent) + "%;";
        } else if (para.line != 0 && !para.line_multiple) {
            // An exact or at-least spacing both become the absolute value as line-height.
            style += "line-height:" + Points(std::abs(para.line)) + ";";
        }
        return style;
    }

    // Opens and closes list elements so that a list item at the current level can follow.
    void OpenList(const std::string& marker) {
        std::string kind = "ul", attributes;
        std::string mark;
        for (char c : marker)
            if (c != ' ' && c != '\t' && static_cast<unsigned char>(c) != 0xA0) mark += c;
        if (!mark.empty() && (mark.back() == '.' || mark.back() == ')')) {
            const std::string number = mark.substr(0, mark.size() - 1);
            const bool digits =
                !number.empty() && number.size() < 6 &&
                std::all_of(number.begin(), number.end(), [](char c) { return IsDigit(c); });
            if (digits) {
                kind = "ol";
                // There are at most five digits, so stoi cannot overflow.
                if (number != "1")
                    attributes = " start=\"" + std::to_string(std::stoi(number)) + "\"";
            } else if (number.size() == 1 && IsLetter(number[0])) {
                kind = "ol";
                attributes = number[0] >= 'a' ? " type=\"a\"" : " type=\"A\"";
                if (number[0] != 'a' && number[0] != 'A')
                    attributes += " start=\"" + std::to_string((number[0] | 0x20) - 'a' + 1) + "\"";
            }
        }
        // Deeper lists are closed, and so is a list of the other kind at this depth; missing
        // levels are opened, the first at the paragraph's indent.
        const size_t depth = static_cast<size_t>(state_.para.list_level) + 1;
        while (lists_.size() > depth)
            CloseList();
        if (lists_.size() == depth && lists_.back() != kind) CloseList();
        while (lists_.size() < depth) {
            const std::string indent =
                lists_.empty()
                    ? Points(std::max(0, state_.para.left + std::min(0, state_.para.first)))
                    : std::string("0pt");
            result_.html += "<" + kind + attributes + " style=\"margin:0pt 0pt 0pt " + indent +
                            ";padding-left:" + Points(std::max(360, -state_.para.first)) + ";\">\n";
            lists_.push_back(kind);
        }
    }

    void CloseList() {
        result_.html += "</" + lists_.back() + ">\n";
        lists_.pop_back();
    }

    void CloseLists() {
        while (!lists_.empty())
            CloseList();
    }

    void EndParagraph(bool hard_break) {
        CloseFormatting();
        const bool list_item = list_item_;
        list_item_ = false;
        // A paragraph in a table goes into the current cell, with <br> between the cell's
        // paragraphs; one outside closes any open table.
        if (state_.in_table) {
            OpenCell();
            if (list_item) cell_ += EscapeHtml(list_marker_) + " ";
            cell_ += paragraph_;
            if (hard_break) cell_ += "<br>";
        } else {
            CloseTable();
            const std::string style = ParagraphStyle(list_item);
            // An empty paragraph gets a no-break space so that it keeps its line's height.
            const std::string content = paragraph_.empty() ? "&#160;" : paragraph_;
            if (list_item) {
                OpenList(list_marker_);
                result_.html += "<li style=\"" + style + "\">" + content + "</li>\n";
            } else {
                // A paragraph that is not a list item closes every open list.
                CloseLists();
                result_.html += "<p style=\"" + style + "\">" + content + "</p>\n";
            }
        }
        paragraph_.clear();
    }

    // The table and the row are opened on the first content that needs them.
    void OpenCell() {
        if (!in_table_) {
            CloseLists();
            result_.html +=
                "<table border=\"1\" cellspacing=\"0\" cellpadding=\"4\" "
                "style=\"border-collapse:collapse;\">\n";
            in_table_ = true;
            cell_index_ = 0;
        }
        if (!in_row_) {
            result_.html += "<tr>";
            in_row_ = true;
        }
        in_cell_ = true;
    }

    // The width of the row's next cell from its right edge (\cellx) and the one before.
    std::string CellWidth() const {
        // With \trleft0, \cellx2880 and \cellx5760, each cell is 2880 twips wide, "144pt"; a cell
        // with no \cellx gets no width.
        if (cell_index_ >= row_edges_.size()) return {};
        const int left = cell_index_ == 0 ? row_left_ : row_edges_[cell_index_ - 1];
        const int width = row_edges_[cell_index_] - left;
        return width > 0 ? " style=\"width:" + Points(width) + ";\"" : std::string();
    }

    void EndCell() {
        if (Suppressed()) return;
        FlushBytes();
        CloseFormatting();
        OpenCell();
        cell_ += paragraph_;
        paragraph_.clear();
        // A line break that closed the cell's last paragraph adds nothing.
        if (cell_.size() >= 4 && cell_.compare(cell_.size() - 4, 4, "<br>") == 0)
            cell_.resize(cell_.size() - 4);
        result_.html += "<td" + CellWidth() + ">" + cell_ + "</td>";
        ++cell_index_;
        cell_.clear();
        in_cell_ = false;
    }

    void EndRow() {
        if (Suppressed()) return;
        FlushBytes();
        // A row ending with content that was never closed by \cell closes that cell first.
        if (in_cell_ || !paragraph_.empty()) EndCell();
        if (in_row_) result_.html += "</tr>\n";
        in_row_ = false;
        cell_index_ = 0;
    }

    void CloseTable() {
        if (!in_table_) return;
        if (in_cell_) EndCell();
        if (in_row_) result_.html += "</tr>\n";
        result_.html += "</table>\n";
        in_table_ = in_row_ = in_cell_ = false;
    }

    void EndDocument() {
        CloseFormatting();
        // A last paragraph without \par is closed without a trailing break.
        if (!paragraph_.empty()) EndParagraph(false);
        CloseTable();
        CloseLists();
    }

    // The picture's shown size in twips: its goal size scaled, else nothing.
    static std::string PictureSize(const Picture& picture) {
        // \picwgoal2880 with \picscalex50 gives 1440 twips, "72pt"; the scale is clamped to 1–1000
        // and the result to 0–316800.
        auto twips = [](int goal, int scale) {
            const long long scaled =
                static_cast<long long>(goal) * std::clamp(scale, 1, 1000) / 100;
            return Points(static_cast<int>(std::clamp<long long>(scaled, 0, 316800)));
        };
        std::string size;
        if (picture.width > 0) size += "width:" + twips(picture.width, picture.scale_x) + ";";
        if (picture.height > 0) size += "height:" + twips(picture.height, picture.scale_y) + ";";
        return size;
    }

    void EndPicture() {
        Picture picture = std::move(picture_);
        picture_ = Picture{};
        // picture_ is reset first; a picture of unknown type, with no data, in carried HTML or in
        // suppressed text adds nothing.
        if (picture.type.empty() || picture.hex.size() < 2) return;
        if (result_.encapsulated || Suppressed()) return;
        const std::string size = PictureSize(picture);
        if (picture.type == "image/emf" || picture.type == "image/wmf") {
            // Windows metafiles need a GDI player this converter does not carry: a box of
            // the picture's size says that a picture is there.
            Markup(
                "<span class=\"zx-metafile\" title=\"Windows metafile picture, not shown\" "
                "style=\"display:inline-block;border:1px dashed #999;color:#777;" +
                (size.empty() ? std::string("padding:2pt 6pt;") : size) + "\">[picture]</span>");
            return;
        }
        RtfPicture out;
        out.mime_type = picture.type;
        // Content ids count the kept pictures: the first is "rtf-picture-1".
        out.content_id = "rtf-picture-" + std::to_string(result_.pictures.size() + 1);
        if (picture.type == "image/bmp") {
            // A device-independent bitmap lacks the file header that makes it a BMP file.
            out.data = std::string(14, '\0');
        }
        out.data.reserve(out.data.size() + picture.hex.size() / 2);
        // Hex digits were checked as they came in, so each pair decodes; an odd last digit is
        // ignored.
        for (size_t i = 0; i + 1 < picture.hex.size(); i += 2)
            out.data +=
                static_cast<char>(HexValue(picture.hex[i]) * 16 + HexValue(picture.hex[i + 1]));
        // A bitmap whose headers do not hold plausible values is dropped, with no markup for it.
        if (picture.type == "image/bmp" && !CompleteBitmap(out.data)) return;
        Markup("<img src=\"cid:" + out.content_id + "\" alt=\"\"" +
               (size.empty() ? std::string() : " style=\"" + size + "\"") + ">");
        result_.pictures.push_back(std::move(out));
    }

    // Fills the 14-byte file header before a DIB; false when the DIB is too short.
    static bool CompleteBitmap(std::string& data) {
        // Reads the info header size at 14, the bit count at 28 and the colour count at 46; a
        // 40-byte header with 8 bits and no count gives 256 colours, so the pixels start at 14 +
        // 40 + 1024 = 1078.
        if (data.size() < 14 + 40) return false;
        auto u32 = [&](size_t at) {
            return static_cast<std::uint32_t>(static_cast<unsigned char>(data[at])) |
                   static_cast<std::uint32_t>(static_cast<unsigned char>(data[at + 1])) << 8 |
                   static_cast<std::uint32_t>(static_cast<unsigned char>(data[at + 2])) << 16 |
                   static_cast<std::uint32_t>(static_cast<unsigned char>(data[at + 3])) << 24;
        };
        auto put32 = [&](size_t at, std::uint32_t value) {
            for (int i = 0; i < 4; ++i)
                data[at + static_cast<size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
        };
        const std::uint32_t header = u32(14);
        const unsigned bits = static_cast<unsigned char>(data[14 + 14]) |
                              static_cast<unsigned>(static_cast<unsigned char>(data[14 + 15])) << 8;
        std::uint32_t colors = u32(14 + 32);
        if (colors == 0 && bits <= 8) colors = 1u << bits;
        // These bounds keep the pixel offset small and plausible.
        if (header < 12 || header > 256 || colors > 256) return false;
        data[0] = 'B';
        data[1] = 'M';
        put32(2, static_cast<std::uint32_t>(data.size()));
        put32(10, 14 + header + colors * 4);
        return true;
    }

    std::string_view rtf_;
    size_t pos_ = 0;
    RtfHtml result_;
    State state_;
    std::vector<State> stack_;
    // Groups opened past kMaxDepth that have not yet been closed; each '}' pays one of them off
    // before the stack is touched.
    size_t overflow_ = 0;
    // True from a '{' until the group's first word or character, which is the only point where a
    // destination can be named.
    bool group_start_ = false;
    bool star_ = false;
    int pending_skip_ = 0;
    // The first half of a UTF-16 surrogate pair, waiting for its second half.
    char32_t high_surrogate_ = 0;

    int ansi_code_page_;
    int default_font_ = 0;
    // -1 until a \f in the font table names the font being defined.
    int font_being_defined_ = -1;
    std::map<int, int> font_code_page_;
    std::string bytes_;
    // The code page of the bytes in bytes_.
    int bytes_code_page_ = 0;

    std::map<int, std::string> font_name_of_;
    std::map<int, const char*> font_family_;
    std::string font_name_;
    std::vector<std::string> colors_;
    std::array<int, 3> color_ = {-1, -1, -1};
    // The target of each hyperlink found; CharFormat::link refers to them counting from 1.
    std::vector<std::string> links_;
    std::string field_instruction_;
    std::string list_marker_;
    // Set by a list-text group and used up by the next EndParagraph, which then makes the
    // paragraph a list item.
    bool list_item_ = false;
    // The kinds of the list elements open in the output, outermost first.
    std::vector<std::string> lists_;

    // The HTML of the current paragraph and of the current table cell, built before either is
    // written to the result.
    std::string paragraph_, cell_;
    // The format whose tags are open in paragraph_.
    CharFormat open_;
    bool formatting_open_ = false, open_span_ = false;
    // Whether the output has a table, row or cell open; this is kept apart from State::in_table,
    // which is where the RTF puts the paragraph.
    bool in_table_ = false, in_row_ = false, in_cell_ = false;
    std::vector<int> row_edges_;
    int row_left_ = 0;
    // Which \cellx edge gives the next cell's width.
    size_t cell_index_ = 0;

    Picture picture_;
};

}  // namespace

bool IsEncapsulatedHtml(std::string_view rtf) {
    // Only the first 1024 bytes are searched, where the header carries the \fromhtml1 word.
    return rtf.substr(0, 1024).find("\\fromhtml1") != std::string_view::npos;
}

RtfHtml RtfToHtml(std::string_view rtf, int default_code_page) {
    return RtfReader(rtf, default_code_page).Run();
}

}  // namespace tolvrek::component
