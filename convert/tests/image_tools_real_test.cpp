// The bridge with the real tools of this platform: ImageMagick 6 behind our magick
// launcher, and ffmpeg.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "bridge_fixture.h"
#include "convert/image_tool_bridge.h"
#include "util/command_args.h"
#include "util/file_util.h"
#include "util/process_runner.h"

namespace tolvrek {
namespace {

namespace fs = std::filesystem;

// The lock makes the sink's appends and the test's later count mutually exclusive.
std::mutex g_trace_lock;
std::vector<String> g_traces;
void RecordTrace(StringView text) {
    std::lock_guard lock(g_trace_lock);
    g_traces.emplace_back(text);
}

// Runs the real bridge against ImageMagick through the project's launcher. The test is skipped
// when convert or identify is not on PATH.
class RealToolsTest : public BridgeTest {
  protected:
    void SetUp() override {
        BridgeTest::SetUp();
        if (FindOnPath("convert").empty() || FindOnPath("identify").empty())
            GTEST_SKIP() << "ImageMagick is not installed (scripts/setup installs it)";
        // The launcher is placed beside the program as "magick" and made executable, where the
        // bridge's lookup finds it.
        fs::copy_file(TOLVREK_MAGICK_LAUNCHER, prog.file("magick"));
        fs::permissions(prog.file("magick"), fs::perms::owner_all, fs::perm_options::add);
        magick = prog.ufile("magick");
    }
    void TearDown() override {
        // The trace sink is cleared so that RecordTrace is not called after the test.
        SetExecTraceSink(nullptr);
        BridgeTest::TearDown();
    }

    static String FindOnPath(const char* name) {
        std::vector<String> out;
        // Asks the shell for "command -v name" with a 5000 ms limit; the first output line is the
        // path, and empty means not found.
        xWinExec(u"/bin/sh", u"-c " + QuoteArgument(u"command -v " + FromOsPath(name)), u"", 0,
                 true, 5000, nullptr, &out, 0, u"");
        return out.empty() ? String() : out[0];
    }

    // Runs the launcher directly; returns its output lines.
    std::vector<String> Magick(const String& args) {
        std::vector<String> out;
        // Fails the test on a non-zero exit code and reports the arguments.
        EXPECT_EQ(xWinExec(QuoteArgument(magick), args, u"", 0, true, 30000, nullptr, &out, 0, u""),
                  0)
            << Utf16ToUtf8(args);
        return out;
    }
    String Identify(const String& file) {
        // Prints format and size of the first frame, e.g. "PNG 64x48".
        const auto lines =
            Magick(u"identify -format \"%m %wx%h\\n\" " + QuoteArgument(file + u"[0]"));
        return lines.empty() ? String() : lines[0];
    }

    String magick;
};

TEST_F(RealToolsTest, PngToJpegAndJfifThroughTheLauncher) {
    const String png = work.ufile("in.png");
    Magick(u"-size 64x48 gradient:red-blue " + QuoteArgument(png));
    ASSERT_EQ(Identify(png), u"PNG 64x48");

    SetExecTraceSink(RecordTrace);
    const String jpg = work.ufile("out.jpg");
    ASSERT_TRUE(Try_ImageMagik(png, jpg));
    EXPECT_EQ(Identify(jpg), u"JPEG 64x48");

    const String jfif = work.ufile("out.jfif");
    ASSERT_TRUE(Try_ImageMagik(png, jfif));
    EXPECT_EQ(Identify(jfif), u"JPEG 64x48");
    // One probe (5000 ms) for "jpg", shared by the jfif target.
    std::lock_guard lock(g_trace_lock);
    EXPECT_EQ(std::count_if(g_traces.begin(), g_traces.end(),
                            [](const String& t) {
                                return t.find(u"WaitForSingleObject 5000 ms") != String::npos;
                            }),
              1);
    EXPECT_TRUE(OwnedTempStages().empty());
}

TEST_F(RealToolsTest, TurnedCameraPictureIsSetUpright) {
    const String png = work.ufile("in.png");
    Magick(u"-size 64x48 gradient:red-blue " + QuoteArgument(png));
    const String plain = work.ufile("plain.jpg");
    Magick(QuoteArgument(png) + u" " + QuoteArgument(plain));
    // What a camera writes: an Exif block whose orientation 6 says "turn right".
    const std::string exif(
        "\xFF\xE1\x00\x22"
        "Exif\0\0"
        "II\x2A\0\x08\0\0\0"
        "\x01\0"
        "\x12\x01\x03\0\x01\0\0\0\x06\0\0\0"
        "\0\0\0\0",
        36);
    std::string jpeg = testing::ReadFile(OsPath(plain));
    // Inserting at offset 2 places the Exif block right after the JPEG start marker.
    jpeg.insert(2, exif);
    const String turned = Source("turned.jpg", jpeg);
    ASSERT_EQ(MagickOrientation(magick, turned), u"RightTop");

    // Taken as a camera RAW picture: it is turned and a note says so.
    const String upright = work.ufile("upright.png");
    // u"dng" makes the source count as camera RAW, so the picture is turned from 64x48 to 48x64.
    ASSERT_TRUE(Try_ImageMagik(turned, upright, u"", 255, u"dng"));
    EXPECT_EQ(Identify(upright), u"PNG 48x64");
    ASSERT_EQ(notes.to_file.size(), 1u);
    EXPECT_EQ(notes.to_file[0].rfind(u"Image Magick -auto-orient: camera RAW .dng, orientation "
                                     u"RightTop - ",
                                     0),
              0u);
    // Ordered by the caller: left as it is.
    const String as_is = work.ufile("as_is.png");
    // When rotation is ordered by the caller, the picture keeps its 64x48 size.
    ASSERT_TRUE(Try_ImageMagik(turned, as_is, u"", 255, u"dng", true));
    EXPECT_EQ(Identify(as_is), u"PNG 64x48");
}

TEST_F(RealToolsTest, EpsInputIsRefusedByThePolicyAndFailsCleanly) {
    // The box is not empty, so the bridge reaches the tool, which refuses the file.
    const String eps = Source("box.eps",
                              "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 20 20\n"
                              "newpath 0 0 moveto 20 20 lineto stroke showpage\n%%EOF\n");
    const String target = work.ufile("box.png");
    EXPECT_FALSE(Try_ImageMagik(eps, target));
    EXPECT_FALSE(PathExists(target));
    EXPECT_TRUE(OwnedTempStages().empty());
}

TEST_F(RealToolsTest, FirstFrameOfAVideoThroughFfmpeg) {
    if (FindOnPath("ffmpeg").empty()) GTEST_SKIP() << "ffmpeg is not installed";
    const String video = work.ufile("clip.avi");
    std::vector<String> out;
    // Makes a three-frame 32x24 MJPEG clip from ffmpeg's test source.
    ASSERT_EQ(
        xWinExec(u"ffmpeg",
                 u"-v error -y -f lavfi -i testsrc=size=32x24:rate=5 -frames:v 3 -c:v mjpeg " +
                     QuoteArgument(video),
                 u"", 0, true, 30000, nullptr, &out, 0, u""),
        0);
    const String bmp = work.ufile("frame.bmp");
    ASSERT_TRUE(FfmpegDecodeToBmp(video, bmp, 30000));
    const String format = Identify(bmp);  // "BMP3" is ImageMagick 6's name for it
    EXPECT_EQ(format.rfind(u"BMP", 0), 0u);
    EXPECT_EQ(format.substr(format.find(u' ')), u" 32x24");
    // 32 pixels * 3 bytes = 96 bytes per row, already a multiple of 4; 54 + 96 * 24 = 2358.
    EXPECT_EQ(FileSize64(bmp), 54 + 96 * 24);
    for (const auto& e : fs::directory_iterator(temp.path()))
        EXPECT_NE(e.path().extension(), ".ppm") << "PPM intermediate left behind";
}

}  // namespace
}  // namespace tolvrek
