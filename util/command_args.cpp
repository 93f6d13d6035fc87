/*
 * Splits one command-line text into arguments and quotes single arguments so that the splitter
 * returns them unchanged. QuoteArgument applies SplitCommandLine's backslash-and-quote rules in
 * reverse, so the two must change together.
 */
#include "util/command_args.h"

namespace tolvrek {
namespace {

bool IsBlank(char16_t c) {
    return c == u' ' || c == u'\t';
}

}  // namespace

std::vector<String> SplitCommandLine(StringView line) {
    std::vector<String> args;
    size_t i = 0;
    const size_t n = line.size();
    for (;;) {
        while (i < n && IsBlank(line[i]))
            ++i;
        if (i >= n) break;
        String arg;
        bool quoted = false;
        while (i < n) {
            // Backslashes are counted first because their meaning depends on whether a double
            // quote follows; three backslashes then a quote give one backslash and a literal
            // quote.
            size_t slashes = 0;
            while (i < n && line[i] == u'\\') {
                ++slashes;
                ++i;
            }
            if (i < n && line[i] == u'"') {
                arg.append(slashes / 2, u'\\');
                if (slashes % 2 == 1) {
                    arg += u'"';
                    ++i;
                } else if (quoted && i + 1 < n && line[i + 1] == u'"') {
                    arg += u'"';
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
                continue;
            }
            // Backslashes not before a quote are kept as written; the argument is pushed even when
            // empty, so a bare "" gives one empty argument.
            arg.append(slashes, u'\\');
            if (i >= n || (!quoted && IsBlank(line[i]))) break;
            arg += line[i++];
        }
        args.push_back(std::move(arg));
    }
    return args;
}

String QuoteArgument(StringView argument) {
    String out;
    out.reserve(argument.size() + 2);
    out += u'"';
    size_t slashes = 0;
    for (char16_t c : argument) {
        if (c == u'\\') {
            ++slashes;
            continue;
        }
        if (c == u'"') {
            // A quote after n backslashes needs 2n+1 of them: a\" becomes "a\\\"", which splits
            // back to a\".
            out.append(2 * slashes + 1, u'\\');
        } else {
            out.append(slashes, u'\\');
        }
        slashes = 0;
        out += c;
    }
    // Backslashes before the closing quote are doubled so that the quote still closes.
    out.append(2 * slashes, u'\\');
    out += u'"';
    return out;
}

}  // namespace tolvrek
