// The window's texts in Tolvrek.xml beside the program: what start-up reads, what
// Convert writes, byte for byte, and what happens when the file will not cooperate.
#include "client/settings_binding.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "client/tests/program_folder_fixture.h"

namespace tolvrek {
namespace {

using SettingsTest = ProgramFolderTest;

// Every save starts with this header, an XML declaration and a comment line each ending in CRLF;
// the expected files below are built on it.
constexpr const char* kHead =
    "<?xml version=\"1.0\"?>\r\n<!-- created by Brantiq XML package -->\r\n";

// With no settings file, start-up keeps the texts the form was designed with and creates no file,
// so reading never writes.
TEST_F(SettingsTest, FirstRunShowsTheDesignTextsAndWritesNothing) {
    controller_.FormCreate();
    EXPECT_EQ(form_.texts[FormEdit::Source], u"c:\\Source.msg");
    EXPECT_EQ(form_.texts[FormEdit::Dest], u"c:\\Dest.htm");
    EXPECT_EQ(form_.texts[FormEdit::Params], u"-c html");
    EXPECT_FALSE(fs::exists(program_ + "/Tolvrek.xml"));
    EXPECT_TRUE(form_.errors.empty());
}

// The scripted converter placed under the library name the program loads lets Convert succeed, so
// both the save and the next start can be checked.
TEST_F(SettingsTest, ConvertSavesTheTextsAsEntitiesAndTheNextStartReadsThemBack) {
    Place(kScripted, "Zentrova.dll");
    form_.texts[FormEdit::Source] = u"/mail/\"quoted\" & <angled>.eml";
    form_.texts[FormEdit::Dest] = u"/out/it's.htm";
    controller_.bnTestClick();
    EXPECT_EQ(form_.messages, std::vector<String>{u"Convert complete!"});
    // The double quote, ampersand and angle brackets become entities while the apostrophe stays
    // literal inside the double-quoted attribute. The element is indented by two spaces and ends
    // in CRLF.
    EXPECT_EQ(ReadFile(program_ + "/Tolvrek.xml"),
              std::string(kHead) +
                  "  <ConvertFile Source=\"/mail/&quot;quoted&quot; &amp; &lt;angled&gt;.eml\" "
                  "Dest=\"/out/it's.htm\" Param=\"-c html\" />\r\n");

    // A fresh form and controller stand for the next start, reading the file the first one wrote.
    FakeForm next;
    TForm1Controller next_start(next, next, next);
    next_start.FormCreate();
    EXPECT_EQ(next.texts[FormEdit::Source], u"/mail/\"quoted\" & <angled>.eml");
    EXPECT_EQ(next.texts[FormEdit::Dest], u"/out/it's.htm");
    EXPECT_EQ(next.texts[FormEdit::Params], u"-c html");
}

TEST_F(SettingsTest, ValuesAreSavedEvenWhenTheConversionFails) {
    // No converter at all: the class-creation error follows the save.
    form_.texts[FormEdit::Source] = u"/a.eml";
    // The save happens before the converter class is created, so the one reported error does not
    // stop the new source from reaching the file.
    controller_.bnTestClick();
    EXPECT_EQ(form_.errors.size(), 1u);
    EXPECT_NE(ReadFile(program_ + "/Tolvrek.xml").find("Source=\"/a.eml\""), std::string::npos);
}

TEST_F(SettingsTest, ClearedParamsLeaveTheFileAndComeBackAsTheDefault) {
    Place(kScripted, "Zentrova.dll");
    form_.texts[FormEdit::Params] = u"-c txt";
    controller_.bnTestClick();
    form_.texts[FormEdit::Params] = u"";
    controller_.bnTestClick();
    // An empty Params field drops the Param attribute rather than writing an empty one, and the
    // next start falls back to "-c html".
    EXPECT_EQ(ReadFile(program_ + "/Tolvrek.xml"),
              std::string(kHead) +
                  "  <ConvertFile Source=\"c:\\Source.msg\" Dest=\"c:\\Dest.htm\" />\r\n");

    FakeForm next;
    TForm1Controller next_start(next, next, next);
    next_start.FormCreate();
    EXPECT_EQ(next.texts[FormEdit::Params], u"-c html");
}

TEST_F(SettingsTest, KeysAndCommentsAddedByHandSurvive) {
    Place(kScripted, "Zentrova.dll");
    testing::WriteFile(program_ + "/Tolvrek.xml",
                       "<?xml version=\"1.0\"?>\r\n<!-- hand made -->\r\n"
                       "<Window Left=\"10\" />\r\n"
                       "<ConvertFile Param=\"-c eml\" Extra=\"kept\" />\r\n");
    controller_.FormCreate();
    EXPECT_EQ(form_.texts[FormEdit::Params], u"-c eml");
    EXPECT_EQ(form_.texts[FormEdit::Source], u"c:\\Source.msg");
    controller_.bnTestClick();
    // The hand-made comment is kept with its inner spaces trimmed, and the Window element is
    // reindented. ConvertFile keeps its existing attributes in order and appends the new ones
    // after them.
    EXPECT_EQ(ReadFile(program_ + "/Tolvrek.xml"),
              std::string(kHead) +
                  "  <!--hand made-->\r\n"
                  "  <Window Left=\"10\" />\r\n"
                  "  <ConvertFile Param=\"-c eml\" Extra=\"kept\" Source=\"c:\\Source.msg\" "
                  "Dest=\"c:\\Dest.htm\" />\r\n");
}

TEST_F(SettingsTest, CharactersOutsideTheCodePageAreReplaced) {
    // é exists in Windows-1252 and survives, while the CJK character has no byte there and comes
    // back as '?'.
    ASSERT_TRUE(SetAnsiCodePage("WINDOWS-1252"));
    Place(kScripted, "Zentrova.dll");
    form_.texts[FormEdit::Source] = u"/mail/caf\u00E9-\u4E2D.eml";
    controller_.bnTestClick();
    FakeForm next;
    TForm1Controller next_start(next, next, next);
    next_start.FormCreate();
    // The code page is reset before the checks so later tests do not inherit it.
    SetAnsiCodePage("");
    EXPECT_EQ(next.texts[FormEdit::Source], u"/mail/caf\u00E9-?.eml");
}

TEST_F(SettingsTest, AnUnwritableProgramFolderLosesNothingAndStillConverts) {
    Place(kScripted, "Zentrova.dll");
    const std::string file = program_ + "/Tolvrek.xml";
    const std::string before = std::string(kHead) + "  <ConvertFile Source=\"/old.eml\" />\r\n";
    testing::WriteFile(file, before);
    // An immutable folder blocks both rewriting the file and replacing it, even for root; file
    // systems without the flag skip the test.
    const std::string lock = "chattr +i '" + program_ + "' 2>/dev/null";
    if (std::system(lock.c_str()) != 0)
        GTEST_SKIP() << "this file system cannot make folders immutable";
    form_.texts[FormEdit::Source] = u"/new.eml";
    controller_.bnTestClick();
    // The flag is cleared before the checks so the temporary folder can be removed afterwards.
    std::system(("chattr -i '" + program_ + "'").c_str());

    EXPECT_EQ(ReadFile(file), before);
    EXPECT_EQ(form_.messages, std::vector<String>{u"Convert complete!"});
    EXPECT_TRUE(form_.errors.empty());
    // The converter's first log line shows that Convert got the new source even though the save
    // failed.
    EXPECT_EQ(Log().substr(0, Log().find('\n')),
              "Zentrova.dll Convert /new.eml|c:\\Dest.htm|-c html");
}

TEST_F(SettingsTest, AnUnreadableSettingsFileReadsAsDefaultsAndIsLeftAlone) {
    Place(kScripted, "Zentrova.dll");
    // A folder in the file's place cannot be read as a file.
    fs::create_directory(program_ + "/Tolvrek.xml");
    // The file inside gives the final check something to find, showing the folder standing in the
    // file's place was not replaced or emptied.
    testing::WriteFile(program_ + "/Tolvrek.xml/inside", "x");
    controller_.FormCreate();
    EXPECT_EQ(form_.texts[FormEdit::Params], u"-c html");
    controller_.bnTestClick();
    EXPECT_EQ(form_.messages, std::vector<String>{u"Convert complete!"});
    EXPECT_TRUE(form_.errors.empty());
    EXPECT_EQ(ReadFile(program_ + "/Tolvrek.xml/inside"), "x");
}

}  // namespace
}  // namespace tolvrek
