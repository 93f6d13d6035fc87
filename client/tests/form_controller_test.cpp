// The window's handlers against real converter libraries placed in a private
// program folder, with a private registry file.
#include "client/form_controller.h"

#include <gtest/gtest.h>

#include "client/tests/program_folder_fixture.h"

namespace tolvrek {
namespace {

namespace fs = std::filesystem;
using testing::FakeForm;
using ControllerTest = ProgramFolderTest;

// The search order is Zentrova.dll, then ZentrovaPro.dll in the program folder, then the
// registered class; each case states which one took the Convert call.
TEST_F(ControllerTest, ActivationTakesTheFirstLibraryThatIsThere) {
    struct Case {
        const char* name;
        bool zentrova, pro, registered;
        std::string used;  // library that received Convert ("" when none)
        std::vector<String> messages, errors;
    } cases[] = {
        {"both libraries", true, true, true, "Zentrova.dll", {u"Convert complete!"}, {}},
        {"only the Pro library", false, true, true, "ZentrovaPro.dll", {u"Convert complete!"}, {}},
        {"neither, registered", false, false, true, "Registered.dll", {u"Convert complete!"}, {}},
        {"neither, not registered",
         false,
         false,
         false,
         "",
         {},
         {u"Class not registered, ClassID: {1EA8EE18-48CB-49B6-9525-CF08BD600175}"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeForm form;
        TForm1Controller controller(form, form, form);
        // Each case rebuilds the program folder, the call log and the registry key, so nothing
        // placed by an earlier case can answer.
        fs::remove_all(program_);
        fs::create_directory(program_);
        fs::remove(log_);
        RegDeleteKey(u"HKCR\\CLSID\\{1EA8EE18-48CB-49B6-9525-CF08BD600175}");
        // The same scripted fixture is placed under each library name; its log lines start with
        // the library's name, which tells the cases apart.
        if (c.zentrova) Place(kScripted, "Zentrova.dll");
        if (c.pro) Place(kScripted, "ZentrovaPro.dll");
        if (c.registered) RegisterScripted();

        controller.bnTestClick();
        EXPECT_EQ(form.messages, c.messages);
        EXPECT_EQ(form.errors, c.errors);
        if (c.used.empty()) {
            EXPECT_EQ(Log(), "");
        } else {
            // Only the first log line is compared: the Convert call with the source, dest and
            // params texts joined by '|'.
            EXPECT_EQ(Log().substr(0, Log().find('\n')),
                      c.used + " Convert c:\\Source.msg|c:\\Dest.htm|-c html");
        }
    }
}

// The first library found settles the search: Zentrova.dll lacks the class, and neither the Pro
// library nor the registered class is then tried, as the empty log shows; the result is a message,
// not an error.
TEST_F(ControllerTest, ALibraryWithoutTheClassIsNotFoundEvenWhenTheClassIsRegistered) {
    Place(std::string(kFixtures) + "/OtherNames.dll", "Zentrova.dll");
    Place(kScripted, "ZentrovaPro.dll");
    RegisterScripted();
    controller_.bnTestClick();
    EXPECT_EQ(form_.messages, std::vector<String>{u"ActiveX ZentrovaX not found"});
    EXPECT_TRUE(form_.errors.empty());
    EXPECT_EQ(Log(), "");
}

// An object that lacks the interface yields an error box rather than the not-found message.
TEST_F(ControllerTest, AnObjectWithoutTheInterfaceIsAnError) {
    Place(std::string(kFixtures) + "/NoInterface.dll", "Zentrova.dll");
    controller_.bnTestClick();
    EXPECT_TRUE(form_.messages.empty());
    EXPECT_EQ(form_.errors, std::vector<String>{u"Interface not supported"});
}

// SCRIPTED_CONVERTER selects how the scripted library answers; calls_after_convert is every log
// line after the Convert line.
TEST_F(ControllerTest, ConverterAnswersDecideTheMessage) {
    Place(kScripted, "Zentrova.dll");
    struct Case {
        const char* script;
        std::vector<String> messages, errors;
        std::string calls_after_convert;
    } cases[] = {
        {"", {u"Convert complete!"}, {}, "Zentrova.dll ErrorText\n"},
        // A reported problem is read a second time and shown as a message.
        {"problem",
         {u"Cannot read the message"},
         {},
         "Zentrova.dll ErrorText\nZentrova.dll ErrorText\n"},
        // A failing call stops before ErrorText and before any message.
        {"fail", {}, {u"The source is on fire"}, ""},
        {"fail-bare", {}, {u"Unspecified error"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        // The variable holds only for this case and is restored when script leaves scope.
        tolvrek::testing::ScopedEnv script("SCRIPTED_CONVERTER", c.script);
        FakeForm form;
        TForm1Controller controller(form, form, form);
        // Only the log is reset; the library placed above stays for every case.
        fs::remove(log_);
        controller.bnTestClick();
        EXPECT_EQ(form.messages, c.messages);
        EXPECT_EQ(form.errors, c.errors);
        const std::string log = Log();
        ASSERT_EQ(log.rfind("Zentrova.dll Convert ", 0), 0u) << log;
        EXPECT_EQ(log.substr(log.find('\n') + 1), c.calls_after_convert);
    }
}

// Texts are read at click time: the UTF-16 é reaches the library as the UTF-8 bytes C3 A9, and
// empty params leave a trailing '|'.
TEST_F(ControllerTest, ConvertPassesTheEditTextsAsTheyAreNow) {
    Place(kScripted, "Zentrova.dll");
    form_.texts[FormEdit::Source] = u"/mail/in \u00E9.eml";
    form_.texts[FormEdit::Dest] = u"/out/x.txt";
    form_.texts[FormEdit::Params] = u"";
    controller_.bnTestClick();
    EXPECT_EQ(Log().substr(0, Log().find('\n')),
              "Zentrova.dll Convert /mail/in \xC3\xA9.eml|/out/x.txt|");
}

// The hint double click asks the registered class, logs one InfoText call and shows no box when it
// succeeds.
TEST_F(ControllerTest, HintDoubleClickAsksTheRegisteredClassAndShowsNothing) {
    Place(kScripted, "Zentrova.dll");  // not used: the hint always asks the registered class
    RegisterScripted();
    controller_.Label4DblClick();
    EXPECT_EQ(Log(), "Registered.dll InfoText\n");
    EXPECT_TRUE(form_.messages.empty());
    EXPECT_TRUE(form_.errors.empty());

    // Once the key is gone the same click shows the class-not-registered error.
    RegDeleteKey(u"HKCR\\CLSID\\{1EA8EE18-48CB-49B6-9525-CF08BD600175}");
    controller_.Label4DblClick();
    EXPECT_EQ(form_.errors,
              std::vector<String>{
                  u"Class not registered, ClassID: {1EA8EE18-48CB-49B6-9525-CF08BD600175}"});
}

// An empty answer is a cancel and leaves both edits as they were.
TEST_F(ControllerTest, FileDialogsStartAtTheEditTextAndCancelChangesNothing) {
    form_.dialog_answer.reset();
    controller_.edSrcSubEditButton0Click();
    controller_.edDestSubEditButton0Click();
    EXPECT_EQ(form_.texts[FormEdit::Source], u"c:\\Source.msg");
    EXPECT_EQ(form_.texts[FormEdit::Dest], u"c:\\Dest.htm");

    form_.dialog_answer = u"/mail/picked.eml";
    controller_.edSrcSubEditButton0Click();
    form_.dialog_answer = u"/out/picked.htm";
    controller_.edDestSubEditButton0Click();
    EXPECT_EQ(form_.texts[FormEdit::Source], u"/mail/picked.eml");
    EXPECT_EQ(form_.texts[FormEdit::Dest], u"/out/picked.htm");
    EXPECT_EQ(form_.texts[FormEdit::Params], u"-c html");

    // Every call starts from the edit's current text; the second round still starts at the design
    // texts because the first was cancelled. The open dialog gets the filter in its label|pattern
    // form.
    const std::vector<String> expected = {
        u"open|Mail messages files (eml, msg)|*.eml;*.msg|Any file (*.*)|*.*|c:\\Source.msg",
        u"save|c:\\Dest.htm",
        u"open|Mail messages files (eml, msg)|*.eml;*.msg|Any file (*.*)|*.*|c:\\Source.msg",
        u"save|c:\\Dest.htm",
    };
    EXPECT_EQ(form_.dialog_calls, expected);
}

}  // namespace
}  // namespace tolvrek
