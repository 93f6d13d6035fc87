#include "component/rtf_html.h"

#include <algorithm>
#include <map>

#include "component/charset.h"
#include "component/html_tokenizer.h"

namespace tolvrek::component {
namespace {

// Deeper nesting is read as if flat; hostile input must not grow the state stack.
constexpr size_t kMaxDepth = 512;

enum class Dest { kText, kSkip, kFontTable, kHtmlTag, kPicture };

struct State {
    Dest dest = Dest::kText;
    bool bold = false, italic = false, underline = false;
    bool in_table = false;  // \intbl: the paragraph sits in a table cell
    bool html_rtf = false;  // \htmlrtf: RTF-only text that the HTML does not have
    int font = -1;
    int skip_after_unicode = 1;
};

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
bool IsLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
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

class RtfReader {
  public:
    RtfReader(std::string_view rtf, int default_code_page)
        : rtf_(rtf), ansi_code_page_(default_code_page > 0 ? default_code_page : 1252) {}

    RtfHtml Run() {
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
                group_start_ = false;
                if (pending_skip_ > 0) {
                    --pending_skip_;
                    continue;
                }
                Byte(static_cast<unsigned char>(c));
            }
        }
        FlushBytes();
        if (!result_.encapsulated) EndDocument();
        return std::move(result_);
    }

  private:
    void PushGroup() {
        FlushBytes();
        group_start_ = true;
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
        if (stack_.empty()) return;
        FlushBytes();
        const Dest was = state_.dest;
        state_ = stack_.back();
        stack_.pop_back();
        if (was == Dest::kPicture && state_.dest != Dest::kPicture) EndPicture();
    }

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
        if (first_in_group) {
            if (word == "htmltag") {
                FlushBytes();
                state_.dest = Dest::kHtmlTag;
                return;
            }
            if (word == "fonttbl") {
                state_.dest = Dest::kFontTable;
                return;
            }
            if (word == "pict") {
                FlushBytes();
                state_.dest = Dest::kPicture;
                picture_type_.clear();
                picture_hex_.clear();
                return;
            }
            if (word == "shppict" || word == "fldrslt" || word == "pntext" || word == "listtext")
                return;
            if (star || IsSkippedDestination(word)) {
                FlushBytes();
                state_.dest = Dest::kSkip;
                return;
            }
        }
        if (state_.dest == Dest::kSkip) return;
        if (state_.dest == Dest::kFontTable) {
            if (word == "f" && has_param) font_being_defined_ = param;
            if ((word == "fcharset" || word == "cpg") && font_being_defined_ >= 0) {
                const int code_page = word == "cpg" ? param : CharsetCodePage(param);
                if (code_page > 0) font_code_page_[font_being_defined_] = code_page;
            }
            return;
        }
        if (state_.dest == Dest::kPicture) {
            if (word == "pngblip")
                picture_type_ = "image/png";
            else if (word == "jpegblip")
                picture_type_ = "image/jpeg";
            else if (word == "bin" && has_param && param > 0)
                ReadBinary(static_cast<size_t>(param));
            return;
        }

        if (word == "u" && has_param) return Unicode(param);
        if (word == "uc" && has_param) {
            state_.skip_after_unicode = std::clamp(param, 0, 8);
            return;
        }
        if (word == "ansicpg" && has_param && param > 0) {
            FlushBytes();
            ansi_code_page_ = param;
            return;
        }
        if (word == "deff" && has_param) {
            default_font_ = param;
            return;
        }
        if (word == "f" && has_param) {
            state_.font = param;
            return;
        }
        if (word == "htmlrtf") {
            FlushBytes();
            state_.html_rtf = !has_param || param != 0;
            return;
        }
        if (word == "bin" && has_param && param > 0) {
            // Binary data outside a picture has no text in it.
            pos_ = std::min(rtf_.size(), pos_ + static_cast<size_t>(param));
            return;
        }
        if (word == "par") return Paragraph();
        if (word == "line") return result_.encapsulated ? Text("\r\n") : Markup("<br>");
        if (word == "tab") return Text("\t");
        if (word == "emdash") return Text("\xE2\x80\x94");
        if (word == "endash") return Text("\xE2\x80\x93");
        if (word == "bullet") return Text("\xE2\x80\xA2");
        if (word == "lquote") return Text("\xE2\x80\x98");
        if (word == "rquote") return Text("\xE2\x80\x99");
        if (word == "ldblquote") return Text("\xE2\x80\x9C");
        if (word == "rdblquote") return Text("\xE2\x80\x9D");
        if (result_.encapsulated) return;

        if (word == "b")
            state_.bold = !has_param || param != 0;
        else if (word == "i")
            state_.italic = !has_param || param != 0;
        else if (word == "ul")
            state_.underline = !has_param || param != 0;
        else if (word == "ulnone")
            state_.underline = false;
        else if (word == "plain")
            state_.bold = state_.italic = state_.underline = false;
        else if (word == "pard")
            state_.in_table = false;
        else if (word == "intbl")
            state_.in_table = true;
        else if (word == "cell" || word == "nestcell")
            EndCell();
        else if (word == "row" || word == "nestrow")
            EndRow();
    }

    void ReadBinary(size_t count) {
        const size_t n = std::min(count, rtf_.size() - pos_);
        static constexpr char kHex[] = "0123456789abcdef";
        for (size_t i = 0; i < n; ++i) {
            const unsigned char b = static_cast<unsigned char>(rtf_[pos_ + i]);
            picture_hex_ += kHex[b >> 4];
            picture_hex_ += kHex[b & 15];
        }
        pos_ += n;
    }

    int CurrentCodePage() const {
        int font = state_.font >= 0 ? state_.font : default_font_;
        auto found = font_code_page_.find(font);
        // A Western font in a document of another code page usually still holds that
        // code page's bytes; only a font naming a non-Western set overrides it.
        if (found != font_code_page_.end() && found->second != 1252) return found->second;
        return ansi_code_page_;
    }

    bool Suppressed() const {
        if (state_.dest == Dest::kHtmlTag) return false;
        if (state_.dest != Dest::kText) return true;
        return state_.html_rtf;
    }

    void Byte(unsigned char b) {
        if (state_.dest == Dest::kPicture) {
            if (HexValue(static_cast<char>(b)) >= 0) picture_hex_ += static_cast<char>(b);
            return;
        }
        if (Suppressed()) return;
        const int code_page = CurrentCodePage();
        if (!bytes_.empty() && code_page != bytes_code_page_) FlushBytes();
        bytes_code_page_ = code_page;
        bytes_ += static_cast<char>(b);
    }

    void Unicode(int value) {
        pending_skip_ = state_.skip_after_unicode;
        if (Suppressed()) return;
        char32_t c = static_cast<char32_t>(value < 0 ? value + 65536 : value) & 0xFFFF;
        if (c >= 0xD800 && c <= 0xDBFF) {
            high_surrogate_ = c;
            return;
        }
        if (c >= 0xDC00 && c <= 0xDFFF && high_surrogate_) {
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

    void Paragraph() {
        if (Suppressed()) return;
        FlushBytes();
        if (result_.encapsulated) {
            result_.html += "\r\n";
            return;
        }
        EndParagraph(true);
    }

    // Opens and closes inline tags so that the next text has the current formatting.
    void SyncFormatting() {
        if (open_bold_ == state_.bold && open_italic_ == state_.italic &&
            open_underline_ == state_.underline)
            return;
        CloseFormatting();
        if (state_.bold) paragraph_ += "<b>";
        if (state_.italic) paragraph_ += "<i>";
        if (state_.underline) paragraph_ += "<u>";
        open_bold_ = state_.bold;
        open_italic_ = state_.italic;
        open_underline_ = state_.underline;
    }

    void CloseFormatting() {
        if (open_underline_) paragraph_ += "</u>";
        if (open_italic_) paragraph_ += "</i>";
        if (open_bold_) paragraph_ += "</b>";
        open_bold_ = open_italic_ = open_underline_ = false;
    }

    void EndParagraph(bool hard_break) {
        CloseFormatting();
        if (state_.in_table) {
            OpenCell();
            cell_ += paragraph_;
            if (hard_break) cell_ += "<br>";
        } else {
            CloseTable();
            result_.html += paragraph_.empty() ? "<p>&#160;</p>\n" : "<p>" + paragraph_ + "</p>\n";
        }
        paragraph_.clear();
    }

    void OpenCell() {
        if (!in_table_) {
            result_.html += "<table border=\"1\" cellspacing=\"0\" cellpadding=\"4\">\n";
            in_table_ = true;
        }
        if (!in_row_) {
            result_.html += "<tr>";
            in_row_ = true;
        }
        in_cell_ = true;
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
        result_.html += "<td>" + cell_ + "</td>";
        cell_.clear();
        in_cell_ = false;
    }

    void EndRow() {
        if (Suppressed()) return;
        FlushBytes();
        if (in_cell_ || !paragraph_.empty()) EndCell();
        if (in_row_) result_.html += "</tr>\n";
        in_row_ = false;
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
        if (!paragraph_.empty()) EndParagraph(false);
        CloseTable();
    }

    void EndPicture() {
        if (picture_type_.empty() || picture_hex_.size() < 2) return;
        RtfPicture picture;
        picture.mime_type = picture_type_;
        picture.content_id = "rtf-picture-" + std::to_string(result_.pictures.size() + 1);
        picture.data.reserve(picture_hex_.size() / 2);
        for (size_t i = 0; i + 1 < picture_hex_.size(); i += 2)
            picture.data +=
                static_cast<char>(HexValue(picture_hex_[i]) * 16 + HexValue(picture_hex_[i + 1]));
        picture_hex_.clear();
        if (result_.encapsulated || Suppressed()) return;
        Markup("<img src=\"cid:" + picture.content_id + "\" alt=\"\">");
        result_.pictures.push_back(std::move(picture));
    }

    std::string_view rtf_;
    size_t pos_ = 0;
    RtfHtml result_;
    State state_;
    std::vector<State> stack_;
    size_t overflow_ = 0;
    bool group_start_ = false;
    bool star_ = false;
    int pending_skip_ = 0;
    char32_t high_surrogate_ = 0;

    int ansi_code_page_;
    int default_font_ = 0;
    int font_being_defined_ = -1;
    std::map<int, int> font_code_page_;
    std::string bytes_;
    int bytes_code_page_ = 0;

    std::string paragraph_, cell_;
    bool open_bold_ = false, open_italic_ = false, open_underline_ = false;
    bool in_table_ = false, in_row_ = false, in_cell_ = false;

    std::string picture_type_, picture_hex_;
};

}  // namespace

bool IsEncapsulatedHtml(std::string_view rtf) {
    return rtf.substr(0, 1024).find("\\fromhtml1") != std::string_view::npos;
}

RtfHtml RtfToHtml(std::string_view rtf, int default_code_page) {
    return RtfReader(rtf, default_code_page).Run();
}

}  // namespace tolvrek::component
