// The settings store: a registry-like view of an XML tree. Keys are elements addressed
// by backslash paths ("ConvertFile", "Window\Main"), values are attributes of the key
// element, one key at a time is open, and nothing reaches the disk before Flush.
//
// Every IXMLIni method returns S_OK, or E_UNEXPECTED (0x8000FFFF) for any failure:
// reading or writing a value while no key is open, AddItem, a key beginning with a
// backslash while no key is open, or any error of the platform. No error information
// is attached (the thread's slot is cleared), so OleCheck raises the code's own text.
//
// In-process use:
//
//   ComPtr<IXMLIni> ini = CreateXMLIni(ProgramFolder() + u"Tolvrek.xml");
//   bool found = false;
//   OleCheck(ini->OpenKey(u"ConvertFile", true, -1, &found));
//   OleCheck(ini->WriteString(u"Source", source.c_str()));
//   Bstr param;
//   OleCheck(ini->ReadString(u"Param", u"-c html", param.out()));
//   bool done = false;
//   OleCheck(ini->Flush(&done));   // done is false when the file could not be written
//
// A key and everything under it goes with OpenKey (key, false, -1, &found) followed,
// when found, by SectionDelete.
//
// Flush to a file writes a temporary file beside it and renames it over the old one,
// so a failed or interrupted write leaves the old file as it was; the file keeps its
// permissions and owner, and a symbolic link is written through to its target.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>

#include "platform/com/com.h"
#include "platform/sys/errors.h"
#include "xml/node_wrappers.h"
#include "xml/xml_node.h"

namespace tolvrek {

// The store's misuse error; its text is "Open key before writing".
class IniException : public Exception {
  public:
    IniException();
    using Exception::Exception;
};

struct TIniRect {
    std::int32_t Left = 0;
    std::int32_t Top = 0;
    std::int32_t Right = 0;
    std::int32_t Bottom = 0;
    friend bool operator==(const TIniRect&, const TIniRect&) = default;
};

struct TIniPoint {
    std::int32_t X = 0;
    std::int32_t Y = 0;
    friend bool operator==(const TIniPoint&, const TIniPoint&) = default;
};

// The handle of a key (GetBookmark); valid only while the key exists.
using TIniBookmark = void*;

// Slots in this order; do not reorder.
struct IXMLIni : IUnknown {
    static constexpr IID kIid = MakeGuid("{85007060-3DAE-11D5-8645-444553540000}");
    using Base = IUnknown;

    // Flushes to the old file or stream first; a different name then drops the tree
    // and loads the new file (a missing file gives an empty tree). No key is open.
    virtual HRESULT SetFileName(const OLECHAR* Value) = 0;
    virtual HRESULT GetFileName(BSTR* Value) = 0;
    virtual HRESULT GetReadOnly(bool* Value) = 0;
    // Opens Value's node; none: no key open.
    virtual HRESULT SetKeyNode(IXMLNode* Value) = 0;
    // The open key (the root when no key is open), or none after a failed OpenKey.
    virtual HRESULT GetKeyNode(IXMLNode** Value) = 0;
    virtual HRESULT GetCurrent(IXMLNode** Value) = 0;
    virtual HRESULT GetRoot(IXMLNode** Value) = 0;
    // Value's node becomes the root; the store does not take it over.
    virtual HRESULT SetRoot(IXMLNode* Value) = 0;
    // A read-only store never writes (Flush reports false).
    virtual HRESULT SetReadOnly(bool Value) = 0;
    virtual HRESULT GetBookmark(TIniBookmark* Bookmark) = 0;
    // Fails for a handle of a key no longer in the tree.
    virtual HRESULT SetBookmark(TIniBookmark Bookmark) = 0;
    // Removes every value and subkey of the open key.
    virtual HRESULT SectionClear() = 0;
    // Removes the open key with everything under it; afterwards no key is open.
    virtual HRESULT SectionDelete() = 0;
    // The number of values of the open key (0 when none is open).
    virtual HRESULT SectionCount(std::int32_t* Count) = 0;
    // Writes the tree to the stream or file; Done is false when nothing was written
    // (read-only, no file, or any error). Missing folders are created.
    virtual HRESULT Flush(bool* Done) = 0;
    // Drops the tree and reads the file again; no key is open.
    virtual HRESULT Reload() = 0;
    virtual HRESULT Check(bool* OK) = 0;
    // Not implemented: always fails.
    virtual HRESULT AddItem(const OLECHAR* Item) = 0;
    // Reads the store's own file again and discards it; the store is unchanged.
    virtual HRESULT MergeFileName(const OLECHAR* FileName) = 0;
    // Opens the key when every part exists; otherwise the deepest existing key stays
    // open and Found is false.
    virtual HRESULT FindKey(const OLECHAR* Key, bool* Found) = 0;
    // Key: parts separated by backslashes, taken from the root, or from the open key
    // when it begins with a backslash. The last part is searched after position
    // Index (-1: from the first child). Missing parts are created with CanCreate;
    // otherwise no key is open and Found is false. An empty key: no key open, Found.
    virtual HRESULT OpenKey(const OLECHAR* Key, bool CanCreate, std::int32_t Index,
                            bool* Found) = 0;
    // The last part must also carry every attribute of Attr (lines name=value). With
    // CanCreate a missing key is added with the first pair of Attr.
    virtual HRESULT OpenKey(const OLECHAR* Key, const OLECHAR* Attr, bool CanCreate,
                            bool* Found) = 0;
    // Opens (creates) both keys, empties DestKey, moves it beside SrcKey and exchanges
    // their names; Node is the moved key, which stays open.
    virtual HRESULT MoveKey(const OLECHAR* SrcKey, const OLECHAR* DestKey, IXMLNode** Node) = 0;
    // An empty text is kept in memory but not written to the file.
    virtual HRESULT WriteString(const OLECHAR* Name, const OLECHAR* Value) = 0;
    // Default when the value is missing or empty.
    virtual HRESULT ReadString(const OLECHAR* Name, const OLECHAR* Default, BSTR* Value) = 0;
    virtual HRESULT WriteInteger(const OLECHAR* Name, std::int32_t Value) = 0;
    // Decimal or hexadecimal ("$FF", "0xFF"); Default when missing or not a number.
    virtual HRESULT ReadInteger(const OLECHAR* Name, std::int32_t Default, std::int32_t* Value) = 0;
    // Writes "True" or "False".
    virtual HRESULT WriteBool(const OLECHAR* Name, bool Value) = 0;
    // "1" or "true" in any case is true, any other text false; Default when missing.
    virtual HRESULT ReadBool(const OLECHAR* Name, bool Default, bool* Value) = 0;
    // "[1,2,3,4]", "(5,6)"...: fields missing or not numbers keep Default's.
    virtual HRESULT ReadRect(const OLECHAR* Name, const TIniRect& Default, TIniRect* Rect) = 0;
    // Writes "[Left,Top,Right,Bottom]".
    virtual HRESULT WriteRect(const OLECHAR* Name, const TIniRect& Rect) = 0;
    virtual HRESULT ReadPoint(const OLECHAR* Name, const TIniPoint& Default, TIniPoint* Point) = 0;
    // Writes "[X,Y]".
    virtual HRESULT WritePoint(const OLECHAR* Name, const TIniPoint& Point) = 0;
    // One child "Item" per line of Text under the child element Name: every line when
    // Count <= 0, else the first Count + 1 lines.
    virtual HRESULT WriteList(const OLECHAR* Name, const OLECHAR* Text, std::int32_t Count) = 0;
    // The items of the list Name, one per line, without a final line break.
    virtual HRESULT ReadList(const OLECHAR* Name, BSTR* Text) = 0;
    // The position of the value among EnumNames ("a,b;c"), or Default.
    virtual HRESULT ReadOrdValue(const OLECHAR* Name, const OLECHAR* EnumNames,
                                 std::uint32_t Default, std::uint32_t* Value) = 0;
    // Writes the (Value + 1)-th non-empty name of EnumNames.
    virtual HRESULT WriteOrdValues(const OLECHAR* Name, const OLECHAR* EnumNames,
                                   std::uint32_t Value) = 0;
    // Accepted; changes nothing.
    virtual HRESULT Sort(const OLECHAR* Arg) = 0;

  protected:
    ~IXMLIni() = default;
};

class TXMLIni final : public ComObject<IXMLIni> {
  public:
    // A store owning a tree loaded from the file (a missing file: empty tree).
    // Raises EFOpenError when the file exists but cannot be read.
    explicit TXMLIni(StringView FileName);
    // A store owning a tree parsed from the stream's position; Flush writes the tree
    // into the stream at its position. The stream is not owned and must outlive the
    // store.
    explicit TXMLIni(std::iostream& Stream);
    // A second view of another store's tree: same root, open key and file name. It
    // holds a reference to that store, which keeps the tree alive.
    explicit TXMLIni(IXMLIni* XMLIni);
    // A store over a tree its caller owns and keeps alive.
    explicit TXMLIni(TxmlNode* Node);

    // The tree and open key, for in-process callers.
    TxmlNode* Root() const { return FRoot; }
    TxmlNode* KeyNode() const { return FNode; }

    HRESULT SetFileName(const OLECHAR* Value) override;
    HRESULT GetFileName(BSTR* Value) override;
    HRESULT GetReadOnly(bool* Value) override;
    HRESULT SetKeyNode(IXMLNode* Value) override;
    HRESULT GetKeyNode(IXMLNode** Value) override;
    HRESULT GetCurrent(IXMLNode** Value) override;
    HRESULT GetRoot(IXMLNode** Value) override;
    HRESULT SetRoot(IXMLNode* Value) override;
    HRESULT SetReadOnly(bool Value) override;
    HRESULT GetBookmark(TIniBookmark* Bookmark) override;
    HRESULT SetBookmark(TIniBookmark Bookmark) override;
    HRESULT SectionClear() override;
    HRESULT SectionDelete() override;
    HRESULT SectionCount(std::int32_t* Count) override;
    HRESULT Flush(bool* Done) override;
    HRESULT Reload() override;
    HRESULT Check(bool* OK) override;
    HRESULT AddItem(const OLECHAR* Item) override;
    HRESULT MergeFileName(const OLECHAR* FileName) override;
    HRESULT FindKey(const OLECHAR* Key, bool* Found) override;
    HRESULT OpenKey(const OLECHAR* Key, bool CanCreate, std::int32_t Index, bool* Found) override;
    HRESULT OpenKey(const OLECHAR* Key, const OLECHAR* Attr, bool CanCreate, bool* Found) override;
    HRESULT MoveKey(const OLECHAR* SrcKey, const OLECHAR* DestKey, IXMLNode** Node) override;
    HRESULT WriteString(const OLECHAR* Name, const OLECHAR* Value) override;
    HRESULT ReadString(const OLECHAR* Name, const OLECHAR* Default, BSTR* Value) override;
    HRESULT WriteInteger(const OLECHAR* Name, std::int32_t Value) override;
    HRESULT ReadInteger(const OLECHAR* Name, std::int32_t Default, std::int32_t* Value) override;
    HRESULT WriteBool(const OLECHAR* Name, bool Value) override;
    HRESULT ReadBool(const OLECHAR* Name, bool Default, bool* Value) override;
    HRESULT ReadRect(const OLECHAR* Name, const TIniRect& Default, TIniRect* Rect) override;
    HRESULT WriteRect(const OLECHAR* Name, const TIniRect& Rect) override;
    HRESULT ReadPoint(const OLECHAR* Name, const TIniPoint& Default, TIniPoint* Point) override;
    HRESULT WritePoint(const OLECHAR* Name, const TIniPoint& Point) override;
    HRESULT WriteList(const OLECHAR* Name, const OLECHAR* Text, std::int32_t Count) override;
    HRESULT ReadList(const OLECHAR* Name, BSTR* Text) override;
    HRESULT ReadOrdValue(const OLECHAR* Name, const OLECHAR* EnumNames, std::uint32_t Default,
                         std::uint32_t* Value) override;
    HRESULT WriteOrdValues(const OLECHAR* Name, const OLECHAR* EnumNames,
                           std::uint32_t Value) override;
    HRESULT Sort(const OLECHAR* Arg) override;

  private:
    ~TXMLIni() override;

    // The open key; raises IniException when no key is open or the root is open.
    TxmlNode& OpenedKey() const;
    // The open key or the root as open position; raises IniException for none.
    TxmlNode& OpenedPosition() const;
    TxmlNode& RootNode() const;
    // Where a key path starts: the root, or the open key for a leading backslash.
    TxmlNode& KeyStart(StringView key) const;
    void DoSetFileName(StringView value);
    void LoadFreshTree();
    bool DoFlush();
    String DoReadString(StringView name, StringView default_value);
    void DoWriteString(StringView name, StringView value);
    bool DoOpenKey(StringView key, bool can_create, std::int32_t index);

    String FFileName;
    TxmlNode* FNode = nullptr;
    bool FReadOnly = false;
    std::iostream* FStream = nullptr;
    TxmlNode* FRoot = nullptr;
    // Trees the store created; kept until the store is destroyed or loads another,
    // so a root replaced with SetRoot is not destroyed under its wrappers.
    std::unique_ptr<TxmlNode> FOwnedRoot;
    // The store whose tree a second view shares.
    ComPtr<IXMLIni> FSource;
};

// The store over a file, as an interface (the usual way for in-process callers).
// Raises EFOpenError when the file exists but cannot be read.
ComPtr<IXMLIni> CreateXMLIni(StringView file_name);

// Writes bytes to a file through a temporary file beside it that is renamed over the
// target, keeping the old file's permissions and owner; a symbolic link is followed.
// Raises EFCreateError (file locked by another process, folder not writable) or
// EInOutError; the old file is then unchanged.
void ReplaceFileContents(StringView file_name, std::string_view bytes);

}  // namespace tolvrek
