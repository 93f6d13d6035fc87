// Writes the notice packages (DOCX, XLSX, ODT, ODS) into a folder so that outside
// office programs can be asked to open them: write_notice_documents FOLDER LINE...
#include <cstdio>
#include <string>

#include "convert/empty_writers.h"

int main(int argc, char** argv) {
    using namespace tolvrek;
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s FOLDER LINE...\n", argv[0]);
        return 2;
    }
    String notice;
    for (int i = 2; i < argc; ++i) {
        if (i > 2) notice += u"\r\n";
        notice += Utf8ToUtf16(argv[i]);
    }
    const String folder = Utf8ToUtf16(argv[1]) + u"/";
    const bool ok = MakeEmptyDOCX(folder + u"notice.docx", notice) &&
                    MakeEmptyXLSX(folder + u"notice.xlsx", notice) &&
                    MakeEmptyODT(folder + u"notice.odt", notice) &&
                    MakeEmptyODS(folder + u"notice.ods", notice);
    return ok ? 0 : 1;
}
