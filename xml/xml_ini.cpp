/*
 * Implements TXMLIni, a settings store over an XML node tree in which a key is a
 * backslash-separated path of nodes and each setting is a named string on a key node; integers,
 * bools, rectangles, points, lists and ordinals are turned into text and back. State is shared by
 * every call: FRoot is the top of the tree, FNode the opened key, FOwnedRoot the tree the store
 * itself loaded, and FFileName or FStream where Flush writes. Callers open a key first with
 * OpenKey or FindKey, then read or write on it; OpenedKey throws IniException while no key below
 * the root is open. Each interface method runs its body through Guard, and saving to a file goes
 * through ReplaceFileContents, which writes a temporary file beside the target and renames it
 * over.
 */
#include "xml/xml_ini.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "platform/sys/file_status.h"
#include "platform/sys/share_lock.h"
#include "util/file_util.h"
#include "util/program_folder.h"
#include "xml/interface_args.h"
#include "xml/xml_parser.h"
#include "xml/xml_text.h"

namespace tolvrek {

namespace {

using interface_args::AnsiArg;
using interface_args::Arg;

// Every failure becomes E_UNEXPECTED without error information; a stale description
// left in the thread's slot must not be taken for this failure's.
template <typename F>
HRESULT Guard(F&& body) {
    try {
        body();
        return S_OK;
    } catch (const EAbort&) {
        // EAbort is rethrown to the caller instead of becoming an HRESULT, so an abort keeps
        // unwinding past the interface.
        throw;
    } catch (...) {
        SetErrorInfo(0, nullptr);
        return E_UNEXPECTED;
    }
}

// A null out pointer throws, which Guard then reports as E_UNEXPECTED.
template <typename T>
void CheckOut(T* out) {
    if (!out) throw EInvalidOperation(u"Missing out parameter");
}

std::vector<AnsiString> SplitKey(StringView key) {
    std::vector<AnsiString> parts;
    std::size_t start = 0;
    while (start <= key.size()) {
        std::size_t end = key.find(u'\\', start);
        if (end == StringView::npos) end = key.size();
        if (end > start) parts.push_back(WideToAnsi(key.substr(start, end - start)));
        start = end + 1;
    }
    return parts;
}

// Words between any of the delimiters, empty ones skipped.
std::vector<StringView> Words(StringView text, StringView delimiters) {
    // Used by ReadPoint: Words("[3,4]", ",]") gives "[3" and "4".
    std::vector<StringView> words;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find_first_of(delimiters, start);
        if (end == StringView::npos) end = text.size();
        if (end > start) words.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

// Trims, then parses at most the first 10 characters; text that does not parse falls back to
// default_value, so " 12 " gives 12 and "x" gives the default.
std::int32_t FieldOr(StringView field, std::int32_t default_value) {
    const String trimmed = Trim(field);
    return TextToInt(StringView(trimmed).substr(0, 10), true).value_or(default_value);
}

// Rect {1,2,3,4} becomes "[1,2,3,4]", the shape ReadRect strips and splits again.
String RectText(const TIniRect& r) {
    return u"[" + IntToStr(r.Left) + u"," + IntToStr(r.Top) + u"," + IntToStr(r.Right) + u"," +
           IntToStr(r.Bottom) + u"]";
}

// Walks the whole tree with an explicit stack instead of recursion and only compares addresses, so
// node is never followed.
bool Contains(const TxmlNode* tree, const void* node) {
    if (!tree) return false;
    std::vector<const TxmlNode*> stack{tree};
    while (!stack.empty()) {
        const TxmlNode* n = stack.back();
        stack.pop_back();
        if (n == node) return true;
        for (const auto& child : *n)
            stack.push_back(child.get());
    }
    return false;
}

// Climbs Parent links from node up to the top; true when ancestor is met on the way, node itself
// included.
bool IsAncestorOrSelf(const TxmlNode* ancestor, const TxmlNode* node) {
    for (; node; node = node->Parent())
        if (node == ancestor) return true;
    return false;
}

// The engine is per thread and seeded once per thread; the 12 hex digits are the low 48 bits of
// one draw, lowest nibble first.
std::string RandomSuffix() {
    thread_local std::mt19937_64 engine{std::random_device{}()};
    static constexpr char kHex[] = "0123456789abcdef";
    std::uint64_t bits = engine();
    std::string text;
    for (int i = 0; i < 12; ++i, bits >>= 4)
        text += kHex[bits & 15];
    return text;
}

// The folder part of a file name (either delimiter), without the trailing one.
String FolderOf(StringView file_name) {
    // "a/b/c.xml" gives "a/b"; a bare name has no folder and gives an empty string, which DoFlush
    // takes as nothing to create.
    const std::size_t sep = file_name.find_last_of(u"\\/");
    if (sep == StringView::npos) return {};
    return RemovePathDelimiter(file_name.substr(0, sep + 1));
}

}  // namespace

IniException::IniException() : Exception(u"Open key before writing") {}

// ---------------------------------------------------------------- file replacement

void ReplaceFileContents(StringView file_name, std::string_view bytes) {
    // Symbolic links are resolved first, so the temporary file and the rename below work in the
    // folder of the real file.
    std::string target = OsPath(file_name);
    struct stat link_status {};
    if (lstat(target.c_str(), &link_status) == 0 && S_ISLNK(link_status.st_mode)) {
        // Replacing the link itself would cut it off from the file it points at.
        if (char* real = realpath(target.c_str(), nullptr)) {
            target = real;
            std::free(real);
        }
    }
    // A file another process holds open exclusively is not replaced.
    if (IsShareLocked(FromOsPath(target))) throw EFCreateError(file_name, EWOULDBLOCK);

    // The old file's owner and mode are recorded so that the new file can take them; with no old
    // file the new one keeps the mode open gives it.
    struct stat old_status {};
    const bool replacing = stat(target.c_str(), &old_status) == 0;
    // The temporary file sits in the target's own folder, so the rename below stays within one
    // file system and swaps the names in one step.
    const std::size_t sep = target.find_last_of('/');
    const std::string folder = sep == std::string::npos ? std::string() : target.substr(0, sep + 1);
    const std::string base = sep == std::string::npos ? target : target.substr(sep + 1);

    std::string temp;
    int fd = -1;
    // O_EXCL never reuses an existing name; a clash retries with a new suffix, 102 tries in all,
    // and any other error throws at once.
    for (int attempt = 0; fd < 0; ++attempt) {
        temp = folder + "." + base + "." + RandomSuffix() + ".tmp";
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && (errno != EEXIST || attempt > 100)) throw EFCreateError(file_name, errno);
    }
    // Closes the descriptor if still open, removes the temporary file, then throws: EFCreateError
    // when the rename failed, EInOutError otherwise.
    auto fail = [&](int error, bool create_error) {
        if (fd >= 0) ::close(fd);
        ::unlink(temp.c_str());
        if (create_error) throw EFCreateError(file_name, error);
        throw EInOutError(error);
    };
    // write may store fewer bytes than asked or be interrupted, so the loop goes on from where the
    // last call stopped.
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail(errno, false);
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    if (replacing) {
        // Only root may give the file away; for anyone else it stays theirs.
        if (fchown(fd, old_status.st_uid, old_status.st_gid) != 0 && errno != EPERM)
            fail(errno, false);
        // Only the permission, setuid, setgid and sticky bits are copied; the file type bits are
        // masked off.
        if (fchmod(fd, old_status.st_mode & 07777) != 0) fail(errno, false);
    }
    // The data reaches the disk before the name points at it, so a crash leaves either the old
    // contents or the new ones.
    if (fsync(fd) != 0) fail(errno, false);
    const int closed = ::close(fd);
    // fd is cleared before the result is checked so that fail does not close it a second time.
    fd = -1;
    if (closed != 0) fail(errno, false);
    if (::rename(temp.c_str(), target.c_str()) != 0) fail(errno, true);
    // Syncing the folder makes the rename itself durable; a folder that cannot be opened or synced
    // is not reported.
    const int dir_fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (dir_fd >= 0) {
        fsync(dir_fd);
        ::close(dir_fd);
    }
}

// ---------------------------------------------------------------- construction

TXMLIni::TXMLIni(StringView FileName) : FOwnedRoot(std::make_unique<TxmlNode>("Root")) {
    // The store starts on an empty tree of its own; DoSetFileName then loads the file, or keeps
    // the empty tree when the name is empty, as it equals the initial empty name.
    FRoot = FOwnedRoot.get();
    FNode = FRoot;
    DoSetFileName(FileName);
}

// The tree is read from the stream, and FStream is kept so that later flushes write the whole tree
// back to the same stream.
TXMLIni::TXMLIni(std::iostream& Stream)
    : FStream(&Stream), FOwnedRoot(std::make_unique<TxmlNode>("Root")) {
    FRoot = FOwnedRoot.get();
    FNode = FRoot;
    TxmlParser parser(FRoot);
    parser.LoadFromStream(Stream);
    // The end of input leaves eof set, which would make the first Flush fail.
    Stream.clear();
}

// A view over another store: it takes that store's root, opened key and file name, while
// FOwnedRoot stays empty, so it owns no tree of its own.
TXMLIni::TXMLIni(IXMLIni* XMLIni) : FSource(XMLIni) {
    if (!XMLIni) throw EInvalidOperation(u"No store to view");
    ComPtr<IXMLNode> root, key;
    Bstr file_name;
    OleCheck(XMLIni->GetRoot(root.Put()));
    OleCheck(XMLIni->GetKeyNode(key.Put()));
    OleCheck(XMLIni->GetFileName(file_name.out()));
    FRoot = NodeOf(root);
    FNode = NodeOf(key);
    FFileName = file_name.str();
}

// The node is both root and opened key, so values can be written only after a key below it is
// opened.
TXMLIni::TXMLIni(TxmlNode* Node) : FNode(Node), FRoot(Node) {}

TXMLIni::~TXMLIni() = default;

ComPtr<IXMLIni> CreateXMLIni(StringView file_name) {
    return MakeComObject<TXMLIni>(file_name);
}

// ---------------------------------------------------------------- helpers

TxmlNode& TXMLIni::RootNode() const {
    if (!FRoot) throw EInvalidOperation(u"The store has no root");
    return *FRoot;
}

TxmlNode& TXMLIni::OpenedKey() const {
    // The root counts as no opened key, so values are never written on the root itself.
    if (!FNode || FNode == FRoot) throw IniException();
    return *FNode;
}

TxmlNode& TXMLIni::OpenedPosition() const {
    if (!FNode) throw IniException();
    return *FNode;
}

TxmlNode& TXMLIni::KeyStart(StringView key) const {
    // A key that starts with a backslash is taken from the opened key, which must exist; any other
    // key starts at the root: "\A" is below the opened key, "A\B" below the root.
    if (!key.empty() && key.front() == u'\\') return OpenedKey();
    return RootNode();
}

void TXMLIni::LoadFreshTree() {
    // Loaded before the old tree goes, so a file that cannot be read leaves the store
    // as it was.
    std::unique_ptr<TxmlNode> tree =
        FFileName.empty() ? std::make_unique<TxmlNode>("Root") : LoadXMLTree(FFileName);
    FOwnedRoot = std::move(tree);
    FRoot = FOwnedRoot.get();
    FNode = FRoot;
}

void TXMLIni::DoSetFileName(StringView value) {
    // The current contents are saved before switching; a failed save other than EAbort is ignored
    // so that the switch still goes ahead.
    if (!FFileName.empty() || FStream) {
        try {
            DoFlush();
        } catch (const EAbort&) {
            throw;
        } catch (...) {
        }
    }
    // The same name returns after the save without reloading the tree.
    if (value == StringView(FFileName)) return;
    const String old_name = std::exchange(FFileName, String(value));
    try {
        LoadFreshTree();
    } catch (...) {
        // On a failed load the old name is restored, and LoadFreshTree has left the tree
        // unchanged, so the store is as before.
        FFileName = old_name;
        throw;
    }
    // Cleared only after a successful switch, so from then on saves go to the file instead of the
    // stream.
    FStream = nullptr;
}

bool TXMLIni::DoFlush() {
    // Returns false when read-only or with nowhere to write; a stream takes precedence over the
    // file name.
    if (FReadOnly || !FRoot) return false;
    if (FStream) {
        FRoot->SaveToStream(*FStream);
        FStream->flush();
        return !FStream->fail();
    }
    if (FFileName.empty()) return false;
    const String folder = FolderOf(FFileName);
    // A missing folder is created; if that fails the result is false rather than an exception.
    if (!folder.empty() && !DirectoryExists(folder) && !ForceDirectories(folder)) return false;
    ReplaceFileContents(FFileName, FRoot->SaveToBytes());
    return true;
}

String TXMLIni::DoReadString(StringView name, StringView default_value) {
    // An empty value and a missing one both give default_value.
    String value = OpenedKey().Values(WideToAnsi(name));
    return value.empty() ? String(default_value) : value;
}

void TXMLIni::DoWriteString(StringView name, StringView value) {
    OpenedKey().SetValues(WideToAnsi(name), value);
}

bool TXMLIni::DoOpenKey(StringView key, bool can_create, std::int32_t index) {
    TxmlNode* node = &KeyStart(key);
    const std::vector<AnsiString> parts = SplitKey(key);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // The index applies only to the last part; -1 is passed for every part above it.
        int position = i + 1 == parts.size() ? index : -1;
        TxmlNode* next = node->FindNode(parts[i], position);
        if (!next) {
            if (!can_create) {
                // A failed open leaves no key open, so later writes throw IniException until
                // another key is opened.
                FNode = nullptr;
                return false;
            }
            next = node->Add();
            next->SetName(parts[i]);
        }
        node = next;
    }
    // An empty path ("" or "\") sets FNode to the root, which OpenedKey treats as no key opened.
    FNode = parts.empty() ? FRoot : node;
    return true;
}

// ---------------------------------------------------------------- IXMLIni

HRESULT TXMLIni::SetFileName(const OLECHAR* Value) {
    return Guard([&] { DoSetFileName(Arg(Value)); });
}

HRESULT TXMLIni::GetFileName(BSTR* Value) {
    return Guard([&] {
        CheckOut(Value);
        *Value = AllocBstr(FFileName);
    });
}

HRESULT TXMLIni::GetReadOnly(bool* Value) {
    return Guard([&] {
        CheckOut(Value);
        *Value = FReadOnly;
    });
}

HRESULT TXMLIni::SetKeyNode(IXMLNode* Value) {
    return Guard([&] { FNode = NodeOf(Value); });
}

HRESULT TXMLIni::GetKeyNode(IXMLNode** Value) {
    return Guard([&] {
        CheckOut(Value);
        *Value = TXMLNodeWrap::Wrap(FNode).Detach();
    });
}

HRESULT TXMLIni::GetCurrent(IXMLNode** Value) {
    return GetKeyNode(Value);
}

HRESULT TXMLIni::GetRoot(IXMLNode** Value) {
    return Guard([&] {
        CheckOut(Value);
        *Value = TXMLNodeWrap::Wrap(FRoot).Detach();
    });
}

HRESULT TXMLIni::SetRoot(IXMLNode* Value) {
    return Guard([&] { FRoot = NodeOf(Value); });
}

// Assigning a bool cannot throw, so no Guard is needed; while read-only DoFlush returns false and
// nothing is saved.
HRESULT TXMLIni::SetReadOnly(bool Value) {
    FReadOnly = Value;
    return S_OK;
}

HRESULT TXMLIni::GetBookmark(TIniBookmark* Bookmark) {
    return Guard([&] {
        CheckOut(Bookmark);
        *Bookmark = FNode;
    });
}

HRESULT TXMLIni::SetBookmark(TIniBookmark Bookmark) {
    return Guard([&] {
        // The handle is only compared, never followed, until it is found in the tree.
        if (Bookmark && !Contains(FRoot, Bookmark) && !Contains(FOwnedRoot.get(), Bookmark))
            throw EInvalidOperation(u"The bookmarked key no longer exists");
        FNode = static_cast<TxmlNode*>(Bookmark);
    });
}

HRESULT TXMLIni::SectionClear() {
    return Guard([&] {
        TxmlNode& key = OpenedKey();
        // The key stays in the tree; its node is emptied and so is its attribute list, when it has
        // one.
        key.Clear();
        if (key.Attr()) key.Attr()->Clear();
    });
}

HRESULT TXMLIni::SectionDelete() {
    return Guard([&] {
        OpenedKey().Remove();
        // FNode is cleared at once because the removed node is no longer part of the tree.
        FNode = nullptr;
    });
}

HRESULT TXMLIni::SectionCount(std::int32_t* Count) {
    return Guard([&] {
        CheckOut(Count);
        *Count = FNode && FNode != FRoot && FNode->Attr() ? FNode->Attr()->Count() : 0;
    });
}

HRESULT TXMLIni::Flush(bool* Done) {
    return Guard([&] {
        CheckOut(Done);
        *Done = false;
        // Any failure except EAbort leaves Done false and the call still returns S_OK.
        try {
            *Done = DoFlush();
        } catch (const EAbort&) {
            throw;
        } catch (...) {
        }
    });
}

HRESULT TXMLIni::Reload() {
    return Guard([&] {
        // Rereads the file, or starts an empty tree without a file name, and leaves the root as
        // the position; the stream is dropped so saves then go to the file.
        LoadFreshTree();
        FStream = nullptr;
    });
}

HRESULT TXMLIni::Check(bool* OK) {
    return Guard([&] {
        CheckOut(OK);
        *OK = true;
    });
}

HRESULT TXMLIni::AddItem(const OLECHAR* Item) {
    return Guard([&] { throw Exception(u"not implemented"); });
}

HRESULT TXMLIni::MergeFileName(const OLECHAR* FileName) {
    return Guard([&] {
        if (!FFileName.empty()) LoadXMLTree(FFileName);
    });
}

HRESULT TXMLIni::FindKey(const OLECHAR* Key, bool* Found) {
    return Guard([&] {
        CheckOut(Found);
        *Found = true;
        const String key = Arg(Key);
        // On a miss FNode stays at the deepest part that was found rather than being cleared: for
        // "A\B\C" with only A and B present, B is left open and Found is false.
        TxmlNode* node = &KeyStart(key);
        for (const AnsiString& part : SplitKey(key)) {
            TxmlNode* next = node->Find(part);
            if (!next) {
                *Found = false;
                break;
            }
            node = next;
        }
        FNode = node;
    });
}

HRESULT TXMLIni::OpenKey(const OLECHAR* Key, bool CanCreate, std::int32_t Index, bool* Found) {
    return Guard([&] {
        CheckOut(Found);
        *Found = true;
        *Found = DoOpenKey(Arg(Key), CanCreate, Index);
    });
}

HRESULT TXMLIni::OpenKey(const OLECHAR* Key, const OLECHAR* Attr, bool CanCreate, bool* Found) {
    return Guard([&] {
        CheckOut(Found);
        *Found = true;
        const String key = Arg(Key);
        const String attr = Arg(Attr);
        TxmlNode* start = &KeyStart(key);
        const std::vector<AnsiString> parts = SplitKey(key);
        TxmlNode* hit = nullptr;
        if (!parts.empty()) {
            // Parts above the last are only looked up here, never created; the last is matched
            // together with the attribute text.
            TxmlNode* node = start;
            for (std::size_t i = 0; node && i + 1 < parts.size(); ++i)
                node = node->Find(parts[i]);
            if (node) hit = node->FindNode(parts.back(), StringView(attr));
        }
        // A miss clears FNode, so a failed lookup leaves no key open.
        FNode = hit;
        if (hit) return;
        if (!CanCreate) {
            *Found = false;
            return;
        }
        const std::size_t sep = key.rfind(u'\\');
        const StringView last =
            sep == String::npos ? StringView(key) : StringView(key).substr(sep + 1);
        // A key ending in a backslash, or an empty key, has no last name, so nothing is created
        // and Found is false.
        if (last.empty()) {
            *Found = false;
            return;
        }
        // The parent path is opened (created) from where the key started.
        TxmlNode* parent = start;
        for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
            TxmlNode* next = parent->Find(parts[i]);
            if (!next) {
                next = parent->Add();
                next->SetName(parts[i]);
            }
            parent = next;
        }
        // A new node is appended even when one of the same name exists but did not match the
        // attribute.
        TxmlNode* created = parent->Add();
        created->SetName(WideToAnsi(last));
        // The text before the first '=' is the attribute name and the value stops at the next '=':
        // "id=7=x" gives id with 7; without '=' the whole text is the name and the value is empty.
        const std::size_t eq = attr.find(u'=');
        const StringView attr_name = StringView(attr).substr(0, eq);
        StringView attr_value;
        if (eq != String::npos) {
            attr_value = StringView(attr).substr(eq + 1);
            attr_value = attr_value.substr(0, attr_value.find(u'='));
        }
        created->SetValues(WideToAnsi(attr_name), attr_value);
        FNode = created;
    });
}

HRESULT TXMLIni::MoveKey(const OLECHAR* SrcKey, const OLECHAR* DestKey, IXMLNode** Node) {
    return Guard([&] {
        CheckOut(Node);
        *Node = nullptr;
        // Both keys are opened with creation, so missing source or destination paths are made
        // first.
        DoOpenKey(Arg(SrcKey), true, -1);
        TxmlNode& src = OpenedKey();
        DoOpenKey(Arg(DestKey), true, -1);
        TxmlNode& dest = OpenedKey();
        // Emptying a key above the source would destroy the source with it.
        if (IsAncestorOrSelf(&dest, &src))
            throw EInvalidOperation(u"A key cannot be moved onto itself or its parent");
        // The destination is emptied, given the source's parent and the source's name, while the
        // source takes the destination's old name.
        dest.Clear();
        if (dest.Attr()) dest.Attr()->Clear();
        dest.SetParent(src.Parent());
        AnsiString name = dest.Name();
        dest.SetName(src.Name());
        src.SetName(name);
        FNode = &dest;
        *Node = TXMLNodeWrap::Wrap(&dest).Detach();
    });
}

HRESULT TXMLIni::WriteString(const OLECHAR* Name, const OLECHAR* Value) {
    return Guard([&] { DoWriteString(Arg(Name), Arg(Value)); });
}

HRESULT TXMLIni::ReadString(const OLECHAR* Name, const OLECHAR* Default, BSTR* Value) {
    return Guard([&] {
        CheckOut(Value);
        *Value = AllocBstr(DoReadString(Arg(Name), Arg(Default)));
    });
}

HRESULT TXMLIni::WriteInteger(const OLECHAR* Name, std::int32_t Value) {
    return Guard([&] { DoWriteString(Arg(Name), IntToStr(Value)); });
}

// A missing value and text that does not parse both give Default.
HRESULT TXMLIni::ReadInteger(const OLECHAR* Name, std::int32_t Default, std::int32_t* Value) {
    return Guard([&] {
        CheckOut(Value);
        *Value = TextToInt(DoReadString(Arg(Name), u""), true).value_or(Default);
    });
}

HRESULT TXMLIni::WriteBool(const OLECHAR* Name, bool Value) {
    // Written as "True" or "False"; ReadBool gives Default only for an empty value and hands any
    // other text to IsTrueText.
    return Guard([&] { DoWriteString(Arg(Name), Value ? u"True" : u"False"); });
}

HRESULT TXMLIni::ReadBool(const OLECHAR* Name, bool Default, bool* Value) {
    return Guard([&] {
        CheckOut(Value);
        const String text = DoReadString(Arg(Name), u"");
        *Value = text.empty() ? Default : IsTrueText(text);
    });
}

HRESULT TXMLIni::ReadRect(const OLECHAR* Name, const TIniRect& Default, TIniRect* Rect) {
    return Guard([&] {
        CheckOut(Rect);
        // The default is formatted as text, so a missing value parses back to Default field by
        // field.
        const String text = DoReadString(Arg(Name), RectText(Default));
        StringView rest(text);
        // One outer bracket pair is stripped when the first is one of ([{ and the last one of )]};
        // the two need not match, so "(1,2,3,4]" is stripped too.
        if (!rest.empty() && StringView(u"([{").find(rest.front()) != StringView::npos &&
            StringView(u")]}").find(rest.back()) != StringView::npos)
            rest = rest.size() >= 2 ? rest.substr(1, rest.size() - 2) : StringView();
        // Fields that are absent or do not parse keep Default's value: "[1,2]" sets Left 1 and Top
        // 2, then the loop stops and Right and Bottom stay as in Default.
        TIniRect result = Default;
        std::int32_t* fields[] = {&result.Left, &result.Top, &result.Right, &result.Bottom};
        for (int i = 0; i < 4; ++i) {
            // The last field takes the rest of the text, commas and all.
            const std::size_t comma = i < 3 ? rest.find(u',') : StringView::npos;
            *fields[i] = FieldOr(rest.substr(0, comma), *fields[i]);
            if (comma == StringView::npos) break;
            rest.remove_prefix(comma + 1);
        }
        *Rect = result;
    });
}

HRESULT TXMLIni::WriteRect(const OLECHAR* Name, const TIniRect& Rect) {
    return Guard([&] { DoWriteString(Arg(Name), RectText(Rect)); });
}

HRESULT TXMLIni::ReadPoint(const OLECHAR* Name, const TIniPoint& Default, TIniPoint* Point) {
    return Guard([&] {
        CheckOut(Point);
        const String text = DoReadString(Arg(Name), u"");
        TIniPoint result = Default;
        // For "[3,4]" the words split on ',' and ']' are "[3" and "4", so Y is 4; split on ',' and
        // '[' they are "3" and "4]", so X is 3.
        const auto y_words = Words(text, u",]");
        if (y_words.size() >= 2) result.Y = TextToInt(y_words[1], true).value_or(Default.Y);
        const auto x_words = Words(text, u",[");
        if (!x_words.empty()) result.X = TextToInt(x_words[0], true).value_or(Default.X);
        *Point = result;
    });
}

HRESULT TXMLIni::WritePoint(const OLECHAR* Name, const TIniPoint& Point) {
    return Guard([&] {
        // Written as "[X,Y]", the shape ReadPoint splits.
        DoWriteString(Arg(Name), u"[" + IntToStr(Point.X) + u"," + IntToStr(Point.Y) + u"]");
    });
}

HRESULT TXMLIni::WriteList(const OLECHAR* Name, const OLECHAR* Text, std::int32_t Count) {
    return Guard([&] {
        // Lists go on the current position, so unlike WriteString they may be written on the root;
        // the list node is found by name or appended.
        TxmlNode& position = OpenedPosition();
        const AnsiString name = AnsiArg(Name);
        TxmlNode* list = position.Find(name);
        if (!list) {
            list = position.Add();
            list->SetName(name);
        }
        list->WriteList(SplitLines(StringView(Arg(Text))), Count);
    });
}

HRESULT TXMLIni::ReadList(const OLECHAR* Name, BSTR* Text) {
    return Guard([&] {
        CheckOut(Text);
        String text;
        if (TxmlNode* list = OpenedPosition().Find(AnsiArg(Name))) {
            std::vector<String> items;
            list->ReadList(items);
            // Items are joined with CRLF and the whole text trimmed; a missing list gives an empty
            // string.
            for (std::size_t i = 0; i < items.size(); ++i) {
                if (i > 0) text += u"\r\n";
                text += items[i];
            }
        }
        *Text = AllocBstr(Trim(text));
    });
}

HRESULT TXMLIni::ReadOrdValue(const OLECHAR* Name, const OLECHAR* EnumNames, std::uint32_t Default,
                              std::uint32_t* Value) {
    return Guard([&] {
        CheckOut(Value);
        *Value = OpenedPosition().GetOrdValue(AnsiArg(Name), AnsiArg(EnumNames), Default);
    });
}

HRESULT TXMLIni::WriteOrdValues(const OLECHAR* Name, const OLECHAR* EnumNames,
                                std::uint32_t Value) {
    return Guard([&] { OpenedKey().SetOrdValue(AnsiArg(Name), AnsiArg(EnumNames), Value); });
}

HRESULT TXMLIni::Sort(const OLECHAR*) {
    return S_OK;
}

}  // namespace tolvrek
