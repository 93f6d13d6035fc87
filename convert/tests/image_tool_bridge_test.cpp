/*
 * Exercises the ImageMagick bridge by installing a fake "magick" shell script through the
 * BridgeTest fixture and calling Try_ImageMagik. Afterwards the tests read what the script
 * recorded (Calls, Conversions, Probes), the stage folders under the temporary "qz_magick" root,
 * the program ini, and the notes the bridge left. Each script tells an encoder probe (first
 * argument -size) from a conversion, and it writes its output to "$out". A test usually installs a
 * tool, makes a source with Source(), runs the bridge and then checks the arguments and leftovers.
 * The byte-level helpers JpegSampleBits, EpsTextHasEmptyBoundingBox and Ppm16ToBmp are fed
 * hand-built buffers directly.
 */
#include "convert/image_tool_bridge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <set>
#include <sstream>
#include <thread>

#include "bridge_fixture.h"
#include "convert/hcl_duties.h"
#include "convert/ini_file.h"
#include "engine/engine_hooks.h"
#include "engine/ht_engine.h"
#include "platform/sys/errors.h"
#include "util/file_util.h"

namespace tolvrek {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::ScopedEnv;
using testing::TempDir;

// Probes succeed (a one-byte picture), conversions write 1000 bytes.
constexpr const char* kWorks =
    "if [ \"$1\" = -size ]; then printf P > \"$out\"; exit 0; fi\n"
    "head -c 1000 /dev/zero > \"$out\"";

TEST_F(BridgeTest, FindsTheToolBesideTheProgramAndRemembersItInTheIni) {
    const String target = work.ufile("out.png");
    // No tool exists yet, so the lookup fails and nothing may be written to the ini.
    EXPECT_FALSE(Try_ImageMagik(Source("in.gif"), target)) << "no tool anywhere";
    EXPECT_FALSE(FileExists(ProgramIniPath()));

    const String tool = FakeMagick(kWorks);
    EXPECT_EQ(FindMagickExe(), tool);
    EXPECT_TRUE(Try_ImageMagik(Source("in.gif"), target));
    // A successful run stores the found path under [Magick] App.
    EXPECT_EQ(ReadIniString(ProgramIniPath(), u"Magick", u"App", u""), tool);

    // The setting wins while it names an existing file.
    TempDir elsewhere;
    // The copy lives in a separate folder so that only the ini setting can lead to it, not the
    // lookup beside the program.
    const std::string other = elsewhere.file("magick");
    fs::copy_file(OsPath(tool), other);
    WriteIniString(ProgramIniPath(), u"Magick", u"App", FromOsPath(other));
    // The target is removed so that the second success has to come from a fresh write.
    fs::remove(OsPath(target));
    EXPECT_TRUE(Try_ImageMagik(Source("in.gif"), target));
    // The setting stays unchanged, so a valid ini entry is used and not replaced by the lookup
    // result.
    EXPECT_EQ(ReadIniString(ProgramIniPath(), u"Magick", u"App", u""), FromOsPath(other));
}

TEST_F(BridgeTest, ConvertsThroughAPrivateStageAndJudgesBySize) {
    FakeMagick(kWorks);
    const String source = Source("in.gif");
    const String target = work.ufile("out.png");
    ASSERT_TRUE(Try_ImageMagik(source, target, u"-strip", 255, u"", false, u"-quiet"));
    const auto conversions = Conversions();
    ASSERT_EQ(conversions.size(), 1u);
    // Leading arguments ("-quiet") come before the source and the options ("-strip") come between
    // source and target. The fourth argument, 255, is the output size that must be exceeded.
    EXPECT_EQ(conversions[0].args,
              (std::vector<std::string>{"-quiet", OsPath(source), "-strip", OsPath(target)}));
    // rfind(prefix, 0) == 0 is a starts-with test: the tool ran with a stage inside
    // temp/qz_magick/.
    EXPECT_EQ(conversions[0].env.rfind(temp.path() + "/qz_magick/", 0), 0u);
    EXPECT_FALSE(fs::exists(conversions[0].env)) << "stage left behind";
    EXPECT_TRUE(OwnedTempStages().empty());

    // The exit code does not decide: a failing tool that wrote enough succeeded, a
    // content tool whose output is too small did not.
    FakeMagick("head -c 300 /dev/zero > \"$out\"; exit 1");
    // 300 bytes pass the default size limit even though the exit code is 1.
    EXPECT_TRUE(Try_ImageMagik(source, work.ufile("b.png")));
    // With a limit of 300, exactly 300 bytes fail, so the output must be strictly larger than the
    // limit.
    EXPECT_FALSE(Try_ImageMagik(source, work.ufile("c.png"), u"", 300));
}

TEST_F(BridgeTest, PathsWithQuotesAndBackslashesStayOneArgument) {
    FakeMagick(kWorks);
    const String source = Source("in \"quoted\" name\\\\.gif");
    const String target = work.ufile("out -density 9 \\\".png");
    ASSERT_TRUE(Try_ImageMagik(source, target));
    const auto conversions = Conversions();
    ASSERT_EQ(conversions.size(), 1u);
    // Exactly two entries: quotes, doubled backslashes and an embedded "-density 9" must not split
    // or be unescaped.
    EXPECT_EQ(conversions[0].args, (std::vector<std::string>{OsPath(source), OsPath(target)}));
}

TEST_F(BridgeTest, JfifTargetsGoThroughJpegAndProbeJpg) {
    FakeMagick(kWorks);
    const String target = work.ufile("photo.jfif");
    ASSERT_TRUE(Try_ImageMagik(Source("in.png"), target));
    const auto calls = Calls();
    // One probe and one conversion. The probe writes probe.jpg, not .jfif, and the conversion
    // forces the encoder with a "JPEG:" prefix.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].args[0], "-size");
    EXPECT_EQ(fs::path(calls[0].args.back()).filename(), "probe.jpg");
    EXPECT_EQ(calls[1].args.back(), "JPEG:" + OsPath(target));
    // The probe folder is gone.
    EXPECT_FALSE(fs::exists(fs::path(calls[0].args.back()).parent_path()));
}

TEST_F(BridgeTest, EncoderProbesAreCachedOnlyWhenDecided) {
    // The probe succeeds for .png, exits 1 for .abc and exits 7 for any other extension.
    // Conversions always write 1000 bytes.
    const String tool = FakeMagick(
        "if [ \"$1\" = -size ]; then\n"
        "  case \"$out\" in *.png) printf P > \"$out\"; exit 0;; *.abc) exit 1;; *) exit 7;; esac\n"
        "fi\nhead -c 1000 /dev/zero > \"$out\"");
    const String source = Source("in.gif");
    // Written once: no second probe.
    EXPECT_TRUE(Try_ImageMagik(source, work.ufile("1.png")));
    EXPECT_TRUE(Try_ImageMagik(source, work.ufile("2.png")));
    // The second .png target reuses the cached probe result.
    EXPECT_EQ(Probes(), 1u);

    // Probe fails, control works: known to have no encoder, kept for the process.
    const String abc = work.ufile("x.abc");
    // The .abc probe exits 1 and the control probe succeeds, so ABC is recorded as having no
    // encoder and no conversion runs.
    EXPECT_FALSE(Try_ImageMagik(source, abc));
    EXPECT_EQ(MagickSkippedTarget(), abc);
    EXPECT_EQ(notes.to_file, std::vector<String>{u"Skip Image Magick: no encoder for ABC - " +
                                                 source + u" | !Info.txt"});
    EXPECT_TRUE(MagickHasNoEncoder(tool, u"abc"));
    // 1 png probe + abc probe + control = 3; the MagickHasNoEncoder call above added none.
    EXPECT_EQ(Probes(), 3u);  // probe + control, then the cache answered
    // Only the two .png targets were converted; the .abc target never reached a conversion.
    EXPECT_EQ(Conversions().size(), 2u);

    // An unusual exit code with a control that fails too decides nothing.
    FakeMagick("exit 7");
    const String tool2 = tool;  // same path, new behaviour, cache keyed by path
    EXPECT_FALSE(MagickHasNoEncoder(tool2, u"xyz"));
    EXPECT_FALSE(MagickHasNoEncoder(tool2, u"xyz"));
    EXPECT_EQ(Probes(), 3u + 4u) << "undecided probes run again";
}

TEST_F(BridgeTest, CameraRawIsTurnedOnlyWhenItNeedsTo) {
    // The fake tool answers "identify" with the contents of the orientation file, so each case can
    // set what the picture reports.
    FakeMagick("if [ \"$1\" = identify ]; then cat '" + work.file("orientation") +
               "'; exit 0; fi\n" + kWorks);
    struct Case {
        const char* reported;
        bool rotation_ordered;
        bool auto_orient;
        bool asks;
    };
    // TopLeft and Undefined need no turn. A later line "righttop" is matched regardless of case.
    // Empty output turns the picture and adds a note. When rotation is ordered by the caller,
    // identify is never asked and nothing is added.
    const Case cases[] = {
        {"TopLeft\n", false, false, true},
        {"Undefined\n", false, false, true},
        {"noise\nrighttop\n", false, true, true},
        {"", false, true, true},  // unknown: turned to be safe
        {"RightTop\n", true, false, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Clearing the log keeps Conversions() limited to this case.
        testing::WriteFile(work.file("calls.log"), "");
        testing::WriteFile(work.file("orientation"), c.reported);
        notes.to_file.clear();
        const String source = Source("raw.NEF");
        ASSERT_TRUE(Try_ImageMagik(source, work.ufile("o" + std::to_string(n++) + ".png"), u"", 255,
                                   u"", c.rotation_ordered));
        const auto conv = Conversions();
        // The identify query is counted among conversions; when it is present it comes first.
        const bool asked = !conv.empty() && conv[0].args[0] == "identify";
        EXPECT_EQ(asked, c.asks) << c.reported;
        if (asked) {
            EXPECT_EQ(conv[0].args,
                      (std::vector<std::string>{"identify", "-ping", "-format", "%[orientation]\\n",
                                                OsPath(source) + "[0]"}));
        }
        // The last recorded call is the real conversion, whether or not identify ran before it.
        const auto& args = conv.back().args;
        EXPECT_EQ(std::count(args.begin(), args.end(), "-auto-orient"), c.auto_orient ? 1 : 0)
            << c.reported;
        EXPECT_EQ(notes.to_file.size(), c.auto_orient ? 1u : 0u);
        if (std::string(c.reported).empty()) {
            ASSERT_EQ(notes.to_file.size(), 1u);
            EXPECT_EQ(notes.to_file[0],
                      u"Image Magick -auto-orient: camera RAW .nef, orientation unknown - " +
                          source + u" | !Info.txt");
        }
    }
}

TEST_F(BridgeTest, FormatsWithSpecialArguments) {
    FakeMagick(kWorks);
    struct Case {
        std::string source;
        std::size_t size;
        std::string target;
        std::vector<std::string> args;  // S: source, T: target
    };
    // EMF sources of exactly 1048576 bytes get no density, and one byte more adds "-density 300".
    // HEIF and WebP sources are read as "[0]". Both .tif and .tiff targets get LZW compression.
    const Case cases[] = {
        {"big.emf", 1048576, "a.png", {"S", "T"}},
        {"big.emf", 1048577, "b.png", {"-density", "300", "S", "T"}},
        {"pic.heif", 10, "c.png", {"S[0]", "T"}},
        {"pic.webp", 10, "d.tif", {"S[0]", "-compress", "LZW", "T"}},
        {"pic.gif", 10, "e.tiff", {"S", "-compress", "LZW", "T"}},
    };
    for (const Case& c : cases) {
        testing::WriteFile(work.file("calls.log"), "");
        const String source = Source(c.source, std::string(c.size, 'x'));
        const String target = work.ufile(c.target);
        ASSERT_TRUE(Try_ImageMagik(source, target, u"", 255, u"", false, u"")) << c.target;
        std::vector<std::string> expected;
        for (std::string a : c.args) {
            // An "S" entry becomes the source path plus its suffix, e.g. "S[0]" gives path +
            // "[0]".
            if (a[0] == 'S') a = OsPath(source) + a.substr(1);
            if (a == "T") a = OsPath(target);
            expected.push_back(a);
        }
        ASSERT_EQ(Conversions().size(), 1u);
        EXPECT_EQ(Conversions()[0].args, expected) << c.target;
    }
}

TEST_F(BridgeTest, PhotoCdTriesIndexesFromFiveDown) {
    FakeMagick(
        "if [ \"$1\" = -size ]; then printf P > \"$out\"; exit 0; fi\n"
        "case \"$1\" in *\\[2\\]) head -c 255 /dev/zero > \"$out\";; *) head -c 254 /dev/zero > "
        "\"$out\";; esac");
    const String source = Source("disc.pcd");
    EXPECT_TRUE(Try_ImageMagik(source, work.ufile("a.png"), u"", 254));
    std::vector<std::string> firsts;
    for (const auto& c : Conversions())
        firsts.push_back(c.args[0]);
    const std::string s = OsPath(source);
    // Indexes 5, 4 and 3 fail and 2 succeeds, so the search stops after four tries.
    EXPECT_EQ(firsts, (std::vector<std::string>{s + "[5]", s + "[4]", s + "[3]", s + "[2]"}));

    testing::WriteFile(work.file("calls.log"), "");
    FakeMagick("if [ \"$1\" = -size ]; then printf P > \"$out\"; exit 0; fi\nexit 1");
    EXPECT_FALSE(Try_ImageMagik(source, work.ufile("b.png")));
    ASSERT_EQ(Conversions().size(), 5u);
    // When every index fails, all five are tried down to [1].
    EXPECT_EQ(Conversions().back().args[0], s + "[1]");
}

TEST_F(BridgeTest, RunStoppedAtTheLimitLeavesNoTarget) {
    FakeMagick(
        "if [ \"$1\" = -size ]; then printf P > \"$out\"; exit 0; fi\n"
        "head -c 1000 /dev/zero > \"$out\"; exec sleep 30");
    // The limit is in milliseconds; the note reports it as "1 s".
    SetMagickRunLimit(1000);
    const String target = work.ufile("slow.png");
    EXPECT_FALSE(Try_ImageMagik(Source("in.gif"), target));
    // Output from a stopped run is deleted even when it is large enough.
    EXPECT_FALSE(PathExists(target));
    EXPECT_EQ(notes.to_file,
              std::vector<String>{u"Try_ImageMagik: magick exceeded the 1 s limit and was "
                                  u"terminated - partial output discarded: " +
                                  target + u" | !Info.txt"});

    // A small partial output goes too.
    FakeMagick(
        "if [ \"$1\" = -size ]; then printf P > \"$out\"; exit 0; fi\n"
        "printf partial > \"$out\"; exec sleep 30");
    EXPECT_FALSE(Try_ImageMagik(Source("in.gif"), target));
    EXPECT_FALSE(PathExists(target));
}

TEST_F(BridgeTest, AnimatedJxlKeepsOnlyTheFirstNewFrame) {
    FakeMagick(
        "if [ \"$1\" = -size ]; then printf P > \"$out\"; exit 0; fi\n"
        "base=\"${out%.png}\"\n"
        "for i in 0 1 2; do head -c $((1000 + i)) /dev/zero > \"$base-$i.png\"; done\nexit 1");
    // A matching frame file that existed before the run must be left untouched.
    testing::WriteFile(work.file("name-7.png"), "older frame, not ours");
    const String target = work.ufile("name.png");
    ASSERT_TRUE(Try_ImageMagik(Source("anim.jxl"), target));
    EXPECT_EQ(FileSize64(target), 1000);
    EXPECT_FALSE(fs::exists(work.file("name-0.png")));
    EXPECT_FALSE(fs::exists(work.file("name-1.png")));
    EXPECT_FALSE(fs::exists(work.file("name-2.png")));
    EXPECT_EQ(ReadFile(work.file("name-7.png")), "older frame, not ours");
    ASSERT_EQ(notes.to_file.size(), 1u);
    EXPECT_EQ(notes.to_file[0],
              u"Animated source: the first frame was converted (PNG holds a "
              u"single picture) - " +
                  work.ufile("anim.jxl") + u" | !Info.txt");
}

// A JPEG head with a frame header of the given precision.
std::string JpegHead(int precision) {
    std::string s = "\xFF\xD8";
    // The parser has to skip this segment by its length field to move on.
    s += std::string("\xFF\xE0\x00\x04\x01\x02", 6);  // APP0, skipped
    s += std::string("\xFF\xFF\xD0", 3);              // fill byte, RST0
    // The precision byte follows the four-byte marker and length.
    s += std::string("\xFF\xC1\x00\x0B", 4) + static_cast<char>(precision) + "rest";
    return s;
}

TEST(JpegSampleBits, ReadsTheFirstFrameHeader) {
    struct Case {
        std::string bytes;
        int bits;
    };
    const Case cases[] = {
        {JpegHead(12), 12},
        {JpegHead(8), 8},
        {"\xFF\xD8\xFF\xDA\x00\x08", 0},                      // scan before any frame
        {"\xFF\xD9", 0},                                      // no start marker
        {std::string("\xFF\xD8\xFF\xE0\x00\x01", 6), 0},      // length below 2
        {std::string("\xFF\xD8\x00\xC0\x00\x0B\x0C", 7), 0},  // not a marker
        {std::string("\xFF\xD8\xFF\xE0\x01\x00", 6), 0},      // runs past the end
        {"", 0},
    };
    for (const Case& c : cases) {
        std::istringstream in(c.bytes);
        EXPECT_EQ(JpegSampleBits(in), c.bits);
    }
    // The path overload also gives 0 for a file that cannot be opened.
    EXPECT_EQ(JpegSampleBits(u"/nonexistent/file.jpg"), 0);
}

TEST(EpsBoundingBox, EmptyOnlyForZeroOrNegativeSize) {
    struct Case {
        const char* head;
        bool empty;
    };
    const Case cases[] = {
        {"%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 100 50\n", false},
        {"%%BoundingBox: 10 10 10 50\n", true},
        {"%%BoundingBox:\t5 5 4.5 9\r\n", true},
        {"%%BoundingBox: 0 0 100 0", true},
        {"%%BoundingBox: -1.5 +2 3e1 4\n", false},
        {"%%BoundingBox: (atend)\n%%BoundingBox: 0 0 0 0\n", false},
        {"%%BoundingBox: 0 0 0\n", false},
        {"%%BoundingBox: 0 0 x 0\n", false},
        {"%%BoundingBox:   \n", false},
        {"no box at all", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EpsTextHasEmptyBoundingBox(c.head), c.empty) << c.head;
}

TEST_F(BridgeTest, DegenerateEpsEndsWithoutRunningTheTool) {
    FakeMagick(kWorks);
    const String eps = Source("flat.eps", "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 0 0\n");
    // A degenerate box fails before any tool call and without a note.
    EXPECT_FALSE(Try_ImageMagik(eps, work.ufile("flat.png")));
    EXPECT_TRUE(Conversions().empty());
    EXPECT_TRUE(notes.to_file.empty());
}

std::string Ppm16(int width, int height, const std::vector<int>& samples, int max = 65535) {
    // Binary P6 with a comment line; each sample is written as two big-endian bytes.
    std::string s = "P6\n# made by a test\n" + std::to_string(width) + " " +
                    std::to_string(height) + "\n" + std::to_string(max) + "\n";
    for (int v : samples) {
        s += static_cast<char>(v >> 8);
        s += static_cast<char>(v & 0xFF);
    }
    return s;
}

Bytes ToBytes(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

TEST(Ppm16ToBmp, StretchesSamplesIntoBottomUpPaddedRows) {
    // 3 x 2 pixels; samples run from 1000 to 3000.
    const std::vector<int> samples = {1000, 2000, 3000, 3000, 3000, 3000, 1000, 1000, 1000,
                                      2000, 2000, 2000, 1000, 3000, 1000, 3000, 1000, 3000};
    // Samples are stretched from their minimum to their maximum: 1000 maps to 0, 3000 to 255, and
    // 2000 to (1000*255)/2000 = 127.
    const Bytes bmp = Ppm16ToBmp(ToBytes(Ppm16(3, 2, samples)));
    // Each row holds 3 pixels * 3 bytes = 9 bytes, padded to 12; 54 header bytes + 2 rows * 12 =
    // 78.
    ASSERT_EQ(bmp.size(), 54u + 12u * 2u);
    auto u32 = [&](size_t at) {
        return bmp[at] | (bmp[at + 1] << 8) | (bmp[at + 2] << 16) | (bmp[at + 3] << 24);
    };
    EXPECT_EQ(bmp[0], 'B');
    EXPECT_EQ(bmp[1], 'M');
    // File size, data offset, info header size, width, height, planes and bits per pixel.
    EXPECT_EQ(u32(2), 78);
    EXPECT_EQ(u32(10), 54);
    EXPECT_EQ(u32(14), 40);
    EXPECT_EQ(u32(18), 3);
    EXPECT_EQ(u32(22), 2);
    EXPECT_EQ(bmp[26], 1);
    EXPECT_EQ(bmp[28], 24);
    // Bottom row first, blue green red, 3 bytes of padding.
    const Bytes bottom(bmp.begin() + 54, bmp.begin() + 66);
    // The bottom row is the second PPM row: (2000,2000,2000) gives 127s, (1000,3000,1000) gives
    // green, (3000,1000,3000) gives blue+red.
    EXPECT_EQ(bottom, (Bytes{127, 127, 127, 0, 255, 0, 255, 0, 255, 0, 0, 0}));
    const Bytes top(bmp.begin() + 66, bmp.begin() + 78);
    // The top row comes from the first PPM row: (1000,2000,3000) becomes blue 255, green 127, red
    // 0.
    EXPECT_EQ(top, (Bytes{255, 127, 0, 255, 255, 255, 0, 0, 0, 0, 0, 0}));

    // Unusable input.
    EXPECT_TRUE(Ppm16ToBmp(ToBytes(Ppm16(3, 2, std::vector<int>(18, 500)))).empty());  // flat
    EXPECT_TRUE(Ppm16ToBmp(ToBytes(Ppm16(3, 2, samples, 255))).empty());               // 8-bit
    // A 3x3 image needs 27 samples but only 18 are given.
    EXPECT_TRUE(Ppm16ToBmp(ToBytes(Ppm16(3, 3, samples))).empty());                    // short
    EXPECT_TRUE(Ppm16ToBmp(ToBytes(Ppm16(30001, 1, samples))).empty());                // too wide
    // P5 (grey) input and a bare header are both rejected.
    EXPECT_TRUE(Ppm16ToBmp(ToBytes("P5\n3 2\n65535\n" + std::string(40, 'x'))).empty());
    EXPECT_TRUE(Ppm16ToBmp(ToBytes("P6\n")).empty());
}

TEST_F(BridgeTest, DeepJpegGoesThroughFfmpegAndAnIntermediateBmp) {
    // The tool refuses JPEG input and converts BMP input.
    FakeMagick(
        "if [ \"$1\" = -size ]; then printf P > \"$out\"; exit 0; fi\n"
        "case \"$1\" in *.bmp) head -c 1000 /dev/zero > \"$out\";; *) exit 1;; esac");
    // A fake decoder beside the program writes a 16-bit PPM.
    const std::string ppm = Ppm16(2, 1, {0, 100, 200, 65535, 300, 400});
    testing::WriteFile(work.file("frame.ppm"), ppm);
    // The fake decoder takes its last argument as the output file and copies the 16-bit PPM there.
    Tool("ffmpeg", "#!/bin/sh\nfor last; do :; done\necho \"$*\" > '" + work.file("ffmpeg.log") +
                       "'\ncat '" + work.file("frame.ppm") + "' > \"$last\"\n");
    const String source = Source("deep.jpg", JpegHead(12));
    const String target = work.ufile("deep.png");
    ASSERT_TRUE(Try_ImageMagik(source, target));
    const auto conv = Conversions();
    // The direct JPEG attempt fails, then the intermediate BMP converts.
    ASSERT_EQ(conv.size(), 2u);
    EXPECT_EQ(conv[0].args[0], OsPath(source));
    const std::string bmp = conv[1].args[0];
    EXPECT_EQ(fs::path(bmp).extension(), ".bmp");
    EXPECT_FALSE(fs::exists(bmp)) << "intermediate BMP left behind";
    EXPECT_EQ(ReadFile(work.file("ffmpeg.log"))
                  .rfind("-v error -y -i " + OsPath(source) + " -frames:v 1 -pix_fmt rgb48be ", 0),
              0u);
    // Nothing else left in the temporary folder but the stage root.
    for (const auto& e : fs::directory_iterator(temp.path()))
        EXPECT_EQ(e.path().filename(), "qz_magick");
}

TEST_F(BridgeTest, InfoNotesOfTheIntermediateGoToTheSource) {
    const std::string tmp = work.file("x123.bmp");
    testing::WriteFile(tmp, "BM");
    testing::WriteFile(work.file("x123.info"),
                       " try image magick \r\nfirst note\r\n  \r\nsecond\n");
    AdoptInfoNotes(FromOsPath(tmp), u"/src/file.jpg");
    EXPECT_EQ(notes.for_target,
              (std::vector<String>{u"first note | /src/file.jpg", u"second | /src/file.jpg"}));
    EXPECT_FALSE(fs::exists(tmp));
    EXPECT_FALSE(fs::exists(work.file("x123.info")));
}

TEST_F(BridgeTest, RunnerErrorsPassToTheCallerAndTheStageIsClosed) {
    const String tool = FakeMagick(kWorks);
    // Deciding the encoder now means the failure comes from the conversion run and not from a
    // probe.
    MagickHasNoEncoder(tool, u"png");  // decided while the tool still runs
    WriteIniString(ProgramIniPath(), u"Magick", u"App", tool);
    chmod(OsPath(tool).c_str(), 0644);  // exists, but cannot be started
    // A start failure raises EOSError through the bridge, but the stage is still removed and
    // cleared.
    EXPECT_THROW(Try_ImageMagik(Source("in.gif"), work.ufile("out.png")), EOSError);
    EXPECT_TRUE(OwnedTempStages().empty());
    EXPECT_EQ(CurrentTempStage(), u"");
}

// The ffmpeg decode reports every failure as false: a decoder that cannot start, one
// that writes nothing, a BMP that cannot be written. Its intermediate never stays.
TEST_F(BridgeTest, FfmpegDecodeNeverRaises) {
    const String source = Source("deep.jpg");
    const std::string writes_ppm =
        "#!/bin/sh\nfor last; do :; done\n"
        "printf 'P6\\n2 1\\n65535\\n\\377\\377\\0\\0\\0\\0\\0\\0\\377\\377\\377\\377' "
        "> \"$last\"\n";
    struct Case {
        const char* what;
        std::string script;
        std::string bmp;
        bool ok;
    };
    const Case cases[] = {
        {"decoder that cannot start", "#!/no/such/interpreter\n", "a.bmp", false},
        {"decoder that writes nothing", "#!/bin/sh\nexit 1\n", "b.bmp", false},
        {"BMP in a missing folder", writes_ppm, "missing/c.bmp", false},
        {"good decode", writes_ppm, "d.bmp", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Tool("ffmpeg", c.script);
        // ok starts at the opposite of the expected value, so a throw that leaves it unset fails
        // the check below.
        bool ok = !c.ok;
        EXPECT_NO_THROW(ok = FfmpegDecodeToBmp(source, work.ufile(c.bmp), 5000));
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(PathExists(work.ufile(c.bmp)), c.ok);
        for (const auto& e : std::filesystem::directory_iterator(temp.path()))
            EXPECT_NE(e.path().extension(), ".ppm") << "intermediate left behind";
    }
}

TEST_F(BridgeTest, SwitchRunsTheToolWithoutAStage) {
    FakeMagick(kWorks);
    // With this variable set, no stage is created and each call has an empty stage entry.
    ScopedEnv off("QZ_NO_MAGICKTEMPDIR", "1");
    ASSERT_TRUE(Try_ImageMagik(Source("in.gif"), work.ufile("out.png")));
    for (const auto& c : Calls())
        EXPECT_EQ(c.env, "");
    EXPECT_FALSE(fs::exists(temp.file("qz_magick")));
}

TEST_F(BridgeTest, ThreadsRunWithStagesOfTheirOwn) {
    FakeMagick(kWorks);
    // The encoder is decided up front, so the threads only run conversions.
    MagickHasNoEncoder(prog.ufile("magick"), u"png");  // probe once, before the threads
    Source("in.gif");
    std::vector<std::thread> threads;
    std::atomic<int> done{0};
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&, i] {
            const String target = work.ufile("t" + std::to_string(i) + ".png");
            if (Try_ImageMagik(work.ufile("in.gif"), target)) ++done;
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(done, 4);
    std::set<std::string> stages;
    for (const auto& c : Conversions())
        stages.insert(c.env);
    // Four conversions ran in four distinct stages, and all of them are removed afterwards.
    EXPECT_EQ(stages.size(), 4u);
    EXPECT_TRUE(OwnedTempStages().empty());
}

TEST_F(BridgeTest, XWebInstallsTheBridgeAsTheEnginesImageHook) {
    StopWebUnit();
    StartHtEngine();
    StartWebDuty();
    // Starting the web duty installs the bridge as the engine's image hook.
    ASSERT_EQ(HtEngineHooks().ImageConversionHook, &ImageToolBridgeHook);

    // The hook asks for more than 255 bytes.
    FakeMagick(
        "if [ \"$1\" = -size ]; then printf P > \"$out\"; exit 0; fi\n"
        "head -c 255 /dev/zero > \"$out\"");
    // The hook needs more than 255 bytes, so exactly 255 fails.
    EXPECT_FALSE(HtEngineHooks().ImageConversionHook(Source("in.gif"), work.ufile("a.png")));
    FakeMagick(kWorks);
    EXPECT_TRUE(HtEngineHooks().ImageConversionHook(Source("in.gif"), work.ufile("b.png")));
    StopHtEngine();
}

}  // namespace
}  // namespace tolvrek
