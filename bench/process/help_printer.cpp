// The anchor of the start-up benchmark: a small C-library program that prints the same
// help text as the program and does nothing else.
#include <cstdio>

#include "client/usage_text.h"

int main() {
    std::fputs(tolvrek::kUsageText, stdout);
    return 0;
}
