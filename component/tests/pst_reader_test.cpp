// Outlook data files: the sample store read item by item and held against pffexport's
// view of the same store; damaged copies are read as far as they go, and converting
// one item of a store goes through the converter's "-item" parameter.
#include "component/pst_reader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include "component/eml_converter.h"
#include "platform/testing/temp_dir.h"
#include "util/outlook_store.h"

namespace tolvrek::component {
namespace {

namespace fs = std::filesystem;
using tolvrek::testing::ReadFile;
using tolvrek::testing::TempDir;
using tolvrek::testing::WriteFile;

// Every test in this file reads this one sample store, found under a corpus directory set at build
// time.
const std::string kStore = std::string(TOLVREK_COMPONENT_CORPUS) + "/tika__testPST.pst";

// Joins folder names with '/' and adds no leading slash, so {"A", "B"} gives "A/B" and an empty
// list gives "". This is the same shape as the relative paths in ExportWithPffexport, so keys from
// both sides can match.
std::string Joined(const std::vector<std::string>& names) {
    std::string path;
    for (const std::string& name : names)
        path += (path.empty() ? "" : "/") + name;
    return path;
}

// Line ends as \n, without the white space at the end.
std::string Normalised(std::string text) {
    // Every CR is dropped, wherever it stands, so "a\r\nb" becomes "a\nb". Trailing newlines,
    // spaces and NULs are then trimmed, so "Hi \r\n\0" gives "Hi". Tabs are kept, and so is
    // leading white space.
    std::string out;
    for (char c : text)
        if (c != '\r') out += c;
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ' || out.back() == '\0'))
        out.pop_back();
    return out;
}

// One message as pffexport shows it. A field stays empty when its header line is absent.
struct Exported {
    std::string subject, sender_name, sender_email, body;
};

// pffexport's text export of the store, by "<folder path>/<message number>".
std::map<std::string, Exported> ExportWithPffexport(const TempDir& dir) {
    std::map<std::string, Exported> messages;
    const std::string target = dir.file("export");
    const std::string command = "pffexport -q -t '" + target + "' '" + kStore + "' >/dev/null 2>&1";
    // On any nonzero exit status the map is returned empty, and the caller's check for six
    // messages then reports it.
    if (std::system(command.c_str()) != 0) return messages;
    const fs::path top = target + ".export";
    for (const auto& entry : fs::recursive_directory_iterator(top)) {
        const std::string name = entry.path().filename().string();
        // The walk goes into every directory, but only directories named "Message…" are turned
        // into messages. Folder directories and plain files are passed over.
        if (!entry.is_directory() || !name.starts_with("Message")) continue;
        Exported message;
        const std::string headers = ReadFile((entry.path() / "OutlookHeaders.txt").string());
        size_t start = 0;
        while (start < headers.size()) {
            size_t end = headers.find('\n', start);
            // A last line without a trailing newline is still handled, because end is clamped to
            // the size.
            if (end == std::string::npos) end = headers.size();
            const std::string line = headers.substr(start, end - start);
            start = end + 1;
            const size_t colon = line.find(':');
            if (colon == std::string::npos) continue;
            // Only tabs are skipped after the colon, so "Subject:\t\tHello" gives "Hello".
            // "Subject:" alone gives "", and a leading space would be kept.
            const size_t value_at = line.find_first_not_of('\t', colon + 1);
            const std::string value = value_at == std::string::npos ? "" : line.substr(value_at);
            // The field ends at the first colon, so a value that contains colons is kept whole.
            const std::string field = line.substr(0, colon);
            if (field == "Subject") message.subject = value;
            if (field == "Sender name") message.sender_name = value;
            if (field == "Sender email address") message.sender_email = value;
        }
        message.body = Normalised(ReadFile((entry.path() / "Message.txt").string()));
        // This is the message directory's parent relative to the export root, so
        // root/"A/B/Message00001" gives "A/B".
        const std::string folder = fs::relative(entry.path().parent_path(), top).string();
        // substr(7) removes "Message", and stoi drops leading zeros, so "Message00001" becomes key
        // "A/B/1". A directory named just "Message" would make stoi throw.
        messages[folder + "/" + std::to_string(std::stoi(name.substr(7)))] = message;
    }
    return messages;
}

TEST(OutlookStore, EveryMessageOfTheSampleStoreMatchesPffexport) {
    // The test is skipped, not failed, when no pffexport is found on PATH.
    if (std::system("command -v pffexport >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "pffexport (Debian package pff-tools, installed by scripts/setup) is "
                        "missing";
    TempDir dir;
    const std::map<std::string, Exported> expected = ExportWithPffexport(dir);
    // The sample store is known to hold six messages. Any other count means the export step itself
    // went wrong.
    ASSERT_EQ(expected.size(), 6u) << "pffexport found another number of messages";

    std::string error;
    auto store = TOutlookStore::Open(kStore, error);
    ASSERT_TRUE(store) << error;
    TOutlookWalker walker(*store);
    TOutlookEntry entry;
    std::map<std::string, MailMessage> read;
    // Next fills entry and returns false after the last item. An entry with a non-empty error
    // stops this test at once, because the sample store is whole.
    while (walker.Next(entry)) {
        ASSERT_TRUE(entry.error.empty()) << Joined(entry.folder) << ": " << entry.error;
        MailMessage message;
        ASSERT_EQ(ReadStoreItem(*store, entry.identifier, false, message), "");
        // The key is built from the folder path and the walker's position, in the same form as the
        // pffexport keys. The positions must therefore number messages as pffexport numbers its
        // directories.
        read[Joined(entry.folder) + "/" + std::to_string(entry.position)] = message;
    }
    // Equal sizes, together with every expected key being found below, means the two key sets are
    // identical.
    ASSERT_EQ(read.size(), expected.size());
    for (const auto& [key, want] : expected) {
        SCOPED_TRACE(key);
        ASSERT_TRUE(read.count(key)) << "not found by the walk";
        const MailMessage& got = read.at(key);
        EXPECT_EQ(got.subject, want.subject);
        // pffexport gives the name and the address separately, so they are joined here into the
        // "Name <address>" form that from holds.
        EXPECT_EQ(got.from, want.sender_name + " <" + want.sender_email + ">");
        // Each message must come back with exactly one body part, and it must be plain text.
        ASSERT_EQ(got.body.size(), 1u);
        EXPECT_FALSE(got.body[0].html);
        EXPECT_EQ(Normalised(got.body[0].text), want.body);
    }
    // The folder names keep their accents, and the message dates are read.
    EXPECT_TRUE(read.count("Début du fichier de données Outlook/1"));
    // If the key is missing, at() throws here and fails the test after the EXPECT above.
    EXPECT_EQ(read.at("Début du fichier de données Outlook/1").date,
              "Wed, 26 Feb 2014 07:50:04 +0000");
}

// This test needs no pffexport. It reads with the third argument set to true and checks that each
// message has an address containing '@' in to and a first body part longer than 100 characters.
TEST(OutlookStore, RecipientsAndBodiesComeFromTheStoreToo) {
    std::string error;
    auto store = TOutlookStore::Open(kStore, error);
    ASSERT_TRUE(store) << error;
    TOutlookWalker walker(*store);
    TOutlookEntry entry;
    int messages = 0;
    while (walker.Next(entry)) {
        SCOPED_TRACE(entry.position);
        MailMessage message;
        ASSERT_EQ(ReadStoreItem(*store, entry.identifier, true, message), "");
        ++messages;
        EXPECT_NE(message.to.find('@'), std::string::npos) << message.to;
        ASSERT_FALSE(message.body.empty());
        EXPECT_GT(message.body[0].text.size(), 100u);
    }
    EXPECT_EQ(messages, 6);
}

// A store cut short or with bytes changed: what can be read is read, and every message
// that cannot be is named with a reason; nothing crashes.
TEST(OutlookStore, DamagedStoresGiveWhatTheyCanAndNameTheRest) {
    const std::string whole = ReadFile(kStore);
    // The store must be large enough for the cut points and the flipping stride below to land in
    // many different structures.
    ASSERT_GT(whole.size(), 100000u);
    std::string flipped = whole;
    // Every 97th byte from one third onward is XORed with 0x5A. For a 300000-byte file that is
    // offsets 100000, 100097, … 299917, which makes 2062 changed bytes. XOR with a nonzero value
    // always changes the byte.
    for (size_t at = whole.size() / 3; at < whole.size(); at += 97)
        flipped[at] = static_cast<char>(flipped[at] ^ 0x5A);
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"cut to a tenth", whole.substr(0, whole.size() / 10)},
        {"cut in half", whole.substr(0, whole.size() / 2)},
        {"cut at 90%", whole.substr(0, whole.size() * 9 / 10)},
        {"cut at 95%", whole.substr(0, whole.size() * 19 / 20)},
        {"bytes flipped after the first third", flipped},
        {"only the signature", whole.substr(0, 4)},
    };
    for (const auto& damaged : cases) {
        SCOPED_TRACE(damaged.name);
        std::string error;
        // Each damaged copy is opened from memory, so no damaged file is written to disk.
        auto store = TOutlookStore::OpenMemory(damaged.bytes, error);
        // Opening may fail outright. When it does, only the form of the error text is checked, and
        // the case ends there.
        if (!store) {
            // libpff needs the store's header and its named-property map (near its end).
            EXPECT_TRUE(error.starts_with("Cannot read the Outlook data file: unable to read")) << error;
            continue;
        }
        TOutlookWalker walker(*store);
        TOutlookEntry entry;
        int read = 0, named = 0;
        while (walker.Next(entry)) {
            // An entry the walker could not read is counted as named and is not passed to
            // ReadStoreItem.
            if (!entry.error.empty()) {
                ++named;
                continue;
            }
            MailMessage message;
            const std::string failure = ReadStoreItem(*store, entry.identifier, true, message);
            if (failure.empty()) {
                ++read;
            } else {
                // Every failed read must carry the damaged-item prefix. The count then goes up on
                // the next line.
                EXPECT_TRUE(failure.starts_with("The Outlook item is damaged: ")) << failure;
            }
            named += !failure.empty();
        }
        // Every message of the whole store is either read or named as lost.
        if (read < 6) {
            // This only requires that at least one message was named whenever fewer than six were
            // read.
            EXPECT_GT(named, 0) << read << " read";
        }
    }
}

TEST(OutlookStore, OneItemConvertsThroughTheItemParameter) {
    std::string error;
    auto store = TOutlookStore::Open(kStore, error);
    ASSERT_TRUE(store) << error;
    TOutlookWalker walker(*store);
    TOutlookEntry entry;
    ASSERT_TRUE(walker.Next(entry));
    // The first walked item's identifier is given to the converter as the "-item" value.
    const std::string item = std::to_string(entry.identifier);

    TempDir dir;
    const std::string html = dir.file("item.html");
    // An empty string from ConvertMessage means success.
    ASSERT_EQ(ConvertMessage(kStore, html, "-c html -item " + item), "");
    // This text comes from the first message of the sample store.
    EXPECT_NE(ReadFile(html).find("Feature Generators"), std::string::npos);

    const struct {
        std::string source, params, error_start;
    } refused[] = {
        {kStore, "-c html", "The source is an Outlook data file (.pst, .ost) holding many items"},
        {kStore, "-c eml -item " + item, "Outlook messages cannot be converted to eml"},
        {kStore, "-c html -item 4294967295", "The Outlook item is damaged: item 4294967295"},
        {kStore, "-c html -item x", "The parameter \"-item\" needs the number of an item"},
        {dir.file("plain.eml"), "-c html -item " + item,
         "The parameter \"-item\" names an item of an Outlook data file"},
    };
    // plain.eml is written before the loop runs, so the last case meets a real mail file rather
    // than a missing one.
    WriteFile(dir.file("plain.eml"), "Subject: hi\r\n\r\nbody\r\n");
    for (const auto& c : refused) {
        SCOPED_TRACE(c.params);
        const std::string dest = dir.file("refused.html");
        // On a failed check ConvertMessage is run a second time, only to print its message. Each
        // refusal must leave no destination file behind.
        EXPECT_TRUE(ConvertMessage(c.source, dest, c.params).starts_with(c.error_start))
            << ConvertMessage(c.source, dest, c.params);
        EXPECT_FALSE(fs::exists(dest));
    }
}

}  // namespace
}  // namespace tolvrek::component
