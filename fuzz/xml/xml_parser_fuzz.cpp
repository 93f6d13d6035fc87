// Parses arbitrary bytes and writes the tree with the default options and with every
// option set. Writing, reading and writing again is not compared: the text form cannot
// hold every tree the forgiving parser builds (mixed content, comment text, edge
// whitespace), so only files the writer itself produced round-trip.
//
// Each input is parsed twice, once with the quick scanner of plain tags and once byte by
// byte only: the two must build the same tree and write the same bytes. The writer takes
// the values as read where it can; writing again once every value has been read (and so
// decoded) must give the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "xml/xml.h"

namespace {

using namespace tolvrek;

// Kinds, names, validity, attribute records and values of the whole tree.
void Dump(TxmlNode* node, std::string& out) {
    for (const auto& child : *node) {
        TxmlNode* c = child.get();
        out += c->NodeType() == xnComment ? "!" : "<";
        out += c->Name();
        out += c->Valid() ? "" : "~";
        if (TStrAttrHash* attr = c->Attr()) {
            for (int i = 0; i < attr->Count(); ++i)
                out += " " + attr->GetItem(i)->Name + "=" + Utf16ToUtf8(attr->GetItem(i)->Value);
        }
        out += "|" + c->Value() + "|";
        if (c->Count() > 0) {
            out += "{";
            Dump(c, out);
            out += "}";
        }
    }
}

std::string ParseAndWrite(std::string_view bytes, bool quick) {
    TxmlParser parser;
    parser.SetQuickScan(quick);
    parser.LoadFromBytes(bytes);
    TxmlNode* root = parser.Root();
    constexpr TWriteXMLOptions kAll = wxoUseDefComment | wxoWriteXMLHeader |
                                      wxoWriteEmptyAttributes | wxoCloseInvalidTags | wxoWriteSelf;
    const std::string as_read = root->SaveToBytes(parser.Encoding());
    const std::string as_read_all = root->SaveToBytes({}, kAll);
    std::string out = as_read + as_read_all;
    if (root->Count() > 0) {
        std::vector<String> lines;
        root->Nodes(0)->SaveToStrings(lines, 0);
        for (const String& line : lines)
            out += Utf16ToUtf8(line) + "\n";
    }
    out += "encoding=" + parser.Encoding() + "\n";
    Dump(root, out);
    if (root->SaveToBytes(parser.Encoding()) != as_read ||
        root->SaveToBytes({}, kAll) != as_read_all)
        std::abort();
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::size_t chunks = TxmlArena::ChunksInUse();
    if (ParseAndWrite(bytes, true) != ParseAndWrite(bytes, false)) std::abort();
    // The documents are gone, and with them the memory the parser gave their nodes.
    if (TxmlArena::ChunksInUse() != chunks) std::abort();
    return 0;
}
