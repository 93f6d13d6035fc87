// Parses arbitrary bytes and writes the tree with the default options and with every
// option set. Writing, reading and writing again is not compared: the text form cannot
// hold every tree the forgiving parser builds (mixed content, comment text, edge
// whitespace), so only files the writer itself produced round-trip.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "xml/xml.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvrek;
    TxmlParser parser;
    parser.LoadFromBytes(std::string_view(reinterpret_cast<const char*>(data), size));
    TxmlNode* root = parser.Root();
    (void)root->SaveToBytes(parser.Encoding());
    (void)root->SaveToBytes({}, wxoUseDefComment | wxoWriteXMLHeader | wxoWriteEmptyAttributes |
                                    wxoCloseInvalidTags | wxoWriteSelf);
    if (root->Count() > 0) {
        std::vector<String> lines;
        root->Nodes(0)->SaveToStrings(lines, 0);
    }
    return 0;
}
