// The program as a user starts it: the arguments it refuses and a machine without a
// display, run as a child process with a controlled environment.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "client/command_line.h"
#include "client/program_modules.h"
#include "client/tests/run_program.h"

namespace tolvrek {
namespace {

using testing::RunProgram;
using testing::RunResult;

TEST(ProgramStart, UnknownOptionsShowTheUsageAndExit64) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--no-such-option"}, {"-x"}, {"--convertx", "a", "b"}, {"NoGUI", "--bogus"}}) {
        const RunResult r = RunProgram(args, {"QT_QPA_PLATFORM=offscreen"});
        EXPECT_EQ(r.status, kExitUsage) << args[0];
        EXPECT_NE(r.err.find("Usage:"), std::string::npos) << args[0];
        EXPECT_NE(r.err.find("--convert SOURCE DEST [PARAMS]"), std::string::npos);
        EXPECT_TRUE(r.out.empty());
    }
    const RunResult help = RunProgram({"--help"}, {});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage:"), std::string::npos);
}

// A converter killed in the middle of a PDF leaves its private folder, with the mail's
// page, in the temporary folder; the next start removes it once its process is gone,
// and leaves the folders of live processes and everything else alone.
TEST(ProgramStart, FoldersOfKilledConvertersAreRemovedAtTheNextStart) {
    testing::TempDir temp;
    const pid_t gone = fork();
    if (gone == 0) _exit(0);
    ASSERT_GT(gone, 0);
    waitpid(gone, nullptr, 0);
    const std::string dead = temp.file("zentrova-" + std::to_string(gone) + "-a1b2c3");
    const std::string live = temp.file("zentrova-" + std::to_string(getpid()) + "-d4e5f6");
    const std::string other = temp.file("zentrova-notes");
    for (const std::string& folder : {dead, live, other}) {
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        testing::WriteFile(folder + "/message.html", "<p>private</p>");
    }
    // A link named like a dead converter's folder is not followed.
    const std::string target = temp.file("kept");
    ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
    testing::WriteFile(target + "/file", "x");
    ASSERT_EQ(
        symlink(target.c_str(), temp.file("zentrova-" + std::to_string(gone) + "-link").c_str()),
        0);

    testing::WriteFile(temp.file("in.eml"), "Subject: hi\r\n\r\nbody\r\n");
    const RunResult r =
        RunProgram({"--convert", temp.file("in.eml"), temp.file("out.txt"), "-c txt"},
                   {"TMPDIR=" + temp.path()});
    EXPECT_EQ(r.status, 0) << r.err;
    struct stat st {};
    EXPECT_NE(stat(dead.c_str(), &st), 0) << "the dead converter's folder is still there";
    EXPECT_EQ(stat(live.c_str(), &st), 0);
    EXPECT_EQ(stat(other.c_str(), &st), 0);
    EXPECT_EQ(stat((target + "/file").c_str(), &st), 0);
}

TEST(ProgramStart, NoDisplaySaysSoAndPointsAtTheCommandLine) {
    struct stat st {};
    const bool free_display = stat("/tmp/.X11-unix/X4242", &st) != 0;
    std::vector<std::vector<std::string>> environments = {{}};
    // A display that is named but does not answer reaches Qt, which would abort.
    if (free_display) environments.push_back({"DISPLAY=:4242"});
    for (const auto& env : environments) {
        const RunResult r = RunProgram({}, env);
        EXPECT_EQ(r.status, kExitNoDisplay) << (env.empty() ? "no DISPLAY" : env[0]) << r.err;
        EXPECT_NE(r.err.find("no display was found"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("tolvrek --convert SOURCE DEST [PARAMS]"), std::string::npos);
    }
}

// The libraries a run loaded, as the dynamic loader reports them.
bool Loaded(const RunResult& r, const std::string& library) {
    return r.err.find("file=" + library) != std::string::npos ||
           r.err.find("/" + library + " ") != std::string::npos;
}

// Each start loads only what it needs: help nothing of the program's, a conversion to
// text the core and the converter without the services, Qt or any library only some
// mail needs; a PDF of a plain mail the services and the converter's PDF part, but
// neither the renderer (poppler), the text library of notices (pango), SVG, Outlook
// readers nor CUPS. An Outlook message brings libgsf, and only it.
TEST(ProgramStart, EachStartLoadsOnlyTheLibrariesItNeeds) {
    testing::TempDir temp;
    testing::WriteFile(temp.file("in.eml"), "Subject: hi\r\n\r\nbody\r\n");
    const std::string msg = std::string(CORPUS_DIR) + "/msgreader-js__attachAndInline.msg";
    // Libraries no plain mail needs: PDF, pictures, Outlook files, rendering, S/MIME.
    const std::vector<std::string> deferred = {
        "libqpdf.so",         "libgnutls.so",       "libtiff.so",           "libpng16.so",
        "libgsf-1.so",        "libpff.so",          "libpoppler.so",        "libpoppler-cpp.so",
        "libpoppler-glib.so", "libpango-1.0.so",    "librsvg-2.so",         "libcups.so",
        "libQt6Core.so",      "libzentrova_pdf.so", "libtolvrek_poppler.so"};
    struct Case {
        std::vector<std::string> args;
        bool core, services;
        std::vector<std::string> loaded;  // of the deferred libraries
    };
    const std::vector<Case> cases = {
        {{"--help"}, false, false, {}},
        {{"--convert", temp.file("in.eml"), temp.file("out.txt"), "-c txt"}, true, false, {}},
        {{"--convert", temp.file("in.eml"), temp.file("out.html"), "-c html"}, true, false, {}},
        {{"--convert", msg, temp.file("msg.txt"), "-c txt"}, true, false, {"libgsf-1.so"}},
        {{"--convert", temp.file("in.eml"), temp.file("out.pdf"), "-c pdf"},
         true,
         true,
         {"libqpdf.so", "libgnutls.so", "libtiff.so", "libpng16.so", "libzentrova_pdf.so"}},
    };
    for (const Case& c : cases) {
        const RunResult r = RunProgram(c.args, {"LD_DEBUG=files"});
        std::string what;
        for (const std::string& arg : c.args)
            what += arg + " ";
        EXPECT_EQ(r.status, 0) << what << r.out;
        EXPECT_EQ(Loaded(r, kCoreModule), c.core) << what;
        EXPECT_EQ(Loaded(r, kServicesModule), c.services) << what;
        EXPECT_FALSE(Loaded(r, kWindowModule)) << what;
        for (const std::string& library : deferred) {
            const bool expected =
                std::find(c.loaded.begin(), c.loaded.end(), library) != c.loaded.end();
            EXPECT_EQ(Loaded(r, library), expected) << what << ": " << library;
        }
    }
    EXPECT_NE(testing::ReadFile(temp.file("out.pdf")).rfind("%PDF-", 0), std::string::npos);
    EXPECT_NE(testing::ReadFile(temp.file("msg.txt")).find("Attach and inline"), std::string::npos);
}

// A copy of the program without one of its PDF libraries (the services, or the
// converter's PDF part) still converts to text and HTML; a PDF fails with the
// converter's error naming the missing library, not a crash, and leaves no file.
TEST(ProgramStart, WithoutAPdfLibraryAPdfFailsWithItsNameAndTextStillConverts) {
    namespace fs = std::filesystem;
    const fs::path built = fs::path(TOLVREK_PROGRAM).parent_path();
    for (const char* missing : {kServicesModule, "libzentrova_pdf.so"}) {
        SCOPED_TRACE(missing);
        testing::TempDir temp;
        const fs::path copy = temp.file("program");
        fs::create_directory(copy);
        for (const char* name :
             {"tolvrek", kCoreModule, kServicesModule, "Zentrova.dll", "libzentrova_pdf.so"})
            if (std::string(name) != missing) fs::copy_file(built / name, copy / name);
        testing::WriteFile(temp.file("in.eml"), "Subject: hi\r\n\r\nbody\r\n");

        for (const char* format : {"txt", "html"}) {
            const std::string out = temp.file(std::string("out.") + format);
            const RunResult r =
                RunProgram({"--convert", temp.file("in.eml"), out, std::string("-c ") + format},
                           {}, copy / "tolvrek");
            EXPECT_EQ(r.status, kExitComplete) << format << r.err;
            EXPECT_NE(testing::ReadFile(out).find("body"), std::string::npos) << format;
        }
        const RunResult pdf =
            RunProgram({"--convert", temp.file("in.eml"), temp.file("out.pdf"), "-c pdf"}, {},
                       copy / "tolvrek");
        EXPECT_EQ(pdf.status, kExitConverterProblem) << pdf.out << pdf.err;
        const std::string said = pdf.out + pdf.err;
        EXPECT_NE(said.find(missing), std::string::npos) << said;
        EXPECT_FALSE(fs::exists(temp.file("out.pdf")));
    }
}

}  // namespace
}  // namespace tolvrek
