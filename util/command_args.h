// Command lines as one text, the way the design hands them to a child: split into
// arguments by the Windows C run-time rules, and the quoting that survives them.
#pragma once

#include <vector>

#include "platform/sys/text.h"

namespace tolvrek {

// Splits a command line into arguments. Blanks and TABs outside double quotes
// separate arguments; a double quote toggles quoting; 2n backslashes before a quote
// give n backslashes and the quote acts; 2n+1 give n backslashes and a literal quote;
// inside quotes, two double quotes give one literal quote; other backslashes are
// literal. The program name (the first argument) follows the same rules, so one
// quoting rule serves every argument. No shell is involved anywhere.
std::vector<String> SplitCommandLine(StringView command_line);

// Quotes one argument so that SplitCommandLine gives it back as exactly one argument,
// whatever quotes, blanks or trailing backslashes it holds.
String QuoteArgument(StringView argument);

}  // namespace tolvrek
