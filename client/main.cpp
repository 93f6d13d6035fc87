// Placeholder entry point until the window arrives.
#include <cstdio>

#include "util/util.h"

int main() {
    std::printf("Tolvrek: the conversion window is not built yet. Program folder: %s\n",
                tolvrek::Utf16ToUtf8(tolvrek::ProgramFolder()).c_str());
    return 0;
}
