#include "util/markup_escape.h"

#include <type_traits>

namespace tolvrek {

template <class C>
std::size_t MarkupEscaper::EscapedSize(std::basic_string_view<C> text) const {
    std::size_t size = 0;
    for (const C c : text) {
        const auto u = static_cast<std::make_unsigned_t<C>>(c);
        if (u < table_.size())
            size += table_[u].keep ? 1 : table_[u].replacement.size();
        else
            size += drop_noncharacters_ && (u == 0xFFFE || u == 0xFFFF) ? 0 : 1;
    }
    return size;
}

template <class C, class Out>
Out* MarkupEscaper::Write(std::basic_string_view<C> text, Out* out) const {
    for (const C c : text) {
        const auto u = static_cast<std::make_unsigned_t<C>>(c);
        if (u >= table_.size()) {
            if (!(drop_noncharacters_ && (u == 0xFFFE || u == 0xFFFF)))
                *out++ = static_cast<Out>(c);
        } else if (table_[u].keep) {
            *out++ = static_cast<Out>(c);
        } else {
            for (const char r : table_[u].replacement)
                *out++ = static_cast<Out>(r);
        }
    }
    return out;
}

std::string MarkupEscaper::operator()(std::string_view text) const {
    std::string out(EscapedSize(text), '\0');
    Write(text, out.data());
    return out;
}

String MarkupEscaper::operator()(StringView text) const {
    String out(EscapedSize(text), u'\0');
    Write(text, out.data());
    return out;
}

char* MarkupEscaper::Put(char* out, std::string_view text) const {
    return Write(text, out);
}

char* MarkupEscaper::PutAscii(char* out, StringView text) const {
    return Write(text, out);
}

}  // namespace tolvrek
