// The forgiving byte parser that turns a document into a TxmlNode tree. It never
// reports malformed input: every byte sequence gives some tree.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

#include "xml/xml_arena.h"
#include "xml/xml_node.h"

namespace tolvrek {

// A growable byte buffer that keeps its storage when cleared.
class TBufferedString {
  public:
    explicit TBufferedString(std::size_t buffer_size = 0);
    void WriteChar(char c) {
        if (FPosition == FString.size()) Reserve(FPosition + 1);
        FString[FPosition++] = c;
    }
    void WriteString(std::string_view text);
    void CopyBuf(const TBufferedString& other) { WriteString(other.Data()); }
    bool IsChar(char c) const { return FPosition == 1 && FString[0] == c; }
    bool IsString(std::string_view text) const { return Data() == text; }
    void Clear() { FPosition = 0; }
    std::string_view Data() const { return std::string_view(FString.data(), FPosition); }
    bool IsEmpty() const { return FPosition == 0; }
    std::size_t Buffer() const { return FBuffer; }

  private:
    void Reserve(std::size_t needed);

    std::string FString;
    std::size_t FPosition = 0;
    std::size_t FBuffer;
};

enum TxmlTokenType { xtTag, xtEndTag, xtComment, xtText, xtNone };

class TxmlParser {
  public:
    // Without a root the parser makes one named "Root"; it stays the parser's until
    // ReleaseRoot. A given root is never destroyed by the parser.
    explicit TxmlParser(TxmlNode* root = nullptr);
    ~TxmlParser();
    TxmlParser(const TxmlParser&) = delete;
    TxmlParser& operator=(const TxmlParser&) = delete;

    // A missing file leaves the root untouched; one that cannot be opened raises
    // EFOpenError.
    void LoadFromFile(StringView file_name);
    // Parses from the stream's position to its end.
    void LoadFromStream(std::istream& stream);
    void LoadFromBytes(std::string_view bytes);
    void SaveToFile(StringView file_name);

    // Off: every token goes through the byte-by-byte scanner, which the quick scanner
    // of well-formed tags and text must always agree with (tests compare the two).
    void SetQuickScan(bool on) { FQuickScan = on; }

    TxmlNode* Root() const { return FRoot; }
    std::unique_ptr<TxmlNode> ReleaseRoot() { return std::move(FOwnedRoot); }
    // The "encoding" of the last declaration read; recorded only, never used.
    const AnsiString& Encoding() const { return FEncoding; }

  private:
    enum { kWord, kQuoted, kAttrText, kAttrName, kTagName, kBufferCount };
    struct TxmlToken {
        TxmlTokenType TokenType = xtNone;
        std::string_view Value;
    };

    bool ReadChar() {
        if (FEOF) return false;
        if (FCur == FEnd) {
            FEOF = true;
            return false;
        }
        FLastChar = *FCur++;
        return true;
    }
    void ReadWord();
    void ReadName();
    // The bytes after the opening quote up to the next one (which becomes current): a
    // view into the input, or into a work buffer when line breaks had to become spaces.
    std::string_view ReadQuoted();
    void ReadAttributes(TStrAttrHash* attr);
    void ReadComment();
    void GetToken(TxmlToken& token);
    // Takes one plain token (a run of text up to "<", a start tag whose attributes are
    // all name="value", an end tag "</name>") in one go and applies it to the tree;
    // false, with nothing read or changed, for anything else.
    bool QuickStep(TxmlNode*& current);
    // Makes the byte at p current, as ReadChar would after the byte before it.
    void ReadAt(const unsigned char* p) {
        FLastChar = p[-1];
        FCur = p;
        ReadChar();
    }
    // The end tag of that name: closes the nearest open element of that name.
    void CloseElement(TxmlNode*& current, std::string_view name);
    void Parse();

    AnsiString FEncoding;
    TBufferedString FStrings[kBufferCount];
    TxmlNode* FRoot = nullptr;
    std::unique_ptr<TxmlNode> FOwnedRoot;
    const unsigned char* FCur = nullptr;
    const unsigned char* FEnd = nullptr;
    unsigned char FLastChar = 0;
    bool FUtf8CodePage = false;  // asked once per document: the values' code page
    bool FEOF = true;
    bool FQuickScan = true;
    AnsiString FPrevWord;
    std::unique_ptr<TStrAttrHash> FCurAttrHash;
    // The new nodes and their attribute lists; closed after each document, so that the
    // document alone holds its chunks.
    TxmlArena FArena;
};

// A new tree rooted at a node named "Root", filled from the file when it exists.
std::unique_ptr<TxmlNode> LoadXMLTree(StringView file_name);

}  // namespace tolvrek
