/*
 * Converts one picture file into another format by running the ImageMagick command-line tool, with
 * fallbacks for pictures it cannot handle directly. Try_ImageMagik wraps the work in a temp stage
 * and then sweeps old stages; TryImageMagickSteps finds the tool, checks the target encoder,
 * builds the command line, runs it under a time limit and judges the result by the output file's
 * size. A run stopped at the limit has its output deleted. For a failed animated JPEG XL, the
 * first numbered frame is kept; for a failed JPEG of more than 8 bits per sample, ffmpeg decodes
 * it to a BMP that is converted again. State shared across calls: the run limit (atomic), the
 * per-process encoder cache (under a lock) and the last skipped target (per thread).
 */
#include "convert/image_tool_bridge.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "convert/ini_file.h"
#include "platform/sys/errors.h"
#include "platform/sys/file_status.h"
#include "runtime/info_notes.h"
#include "runtime/temp_stages.h"
#include "runtime/web_unit.h"
#include "util/command_args.h"
#include "util/console.h"
#include "util/file_util.h"
#include "util/process_runner.h"
#include "util/program_folder.h"

namespace tolvrek {
namespace {

// Name of the note file that InfoNoteToFile receives for every note written here.
constexpr char16_t kNoteFile[] = u"!Info.txt";
// Photo CD: a target at least this many bytes long counts as converted and ends the resolution
// loop.
constexpr std::int64_t kPhotoCdMinimum = 255;
// An EMF larger than this (1 MiB) is rasterised at -density 300.
constexpr std::int64_t kLargeEmf = 1048576;

// Identify output is matched against these names; "Undefined" and "TopLeft" mean there is no turn
// to apply.
const char16_t* const kOrientations[] = {u"Undefined",   u"TopLeft",     u"TopRight",
                                         u"BottomRight", u"BottomLeft",  u"LeftTop",
                                         u"RightTop",    u"RightBottom", u"LeftBottom"};

// Lower-case extensions without a dot; IsCameraRaw compares them exactly, so callers must
// lower-case the extension and strip its dot first.
const char16_t* const kCameraRaw[] = {u"cr3", u"cr2", u"crw", u"dng", u"nef", u"nrw", u"arw",
                                      u"sr2", u"srf", u"srw", u"orf", u"raf", u"rw2", u"rwl",
                                      u"pef", u"x3f", u"3fr", u"erf", u"kdc", u"mrw", u"dcr"};

// Set only when a target is skipped for want of an encoder; it keeps that path until a later skip
// on the same thread replaces it.
thread_local String t_skipped_target;
// Atomic so that any thread may change the limit while others read it through MagickRunLimit.
std::atomic<std::int32_t> g_run_limit{kMagickRunLimitMs};

// MagickEncoderCache: "tool|ext" -> written (1) or not (0); kept for the process.
std::map<String, int>& EncoderCache() {
    // Built on first use and kept for the process; callers take EncoderProbeCacheLock around each
    // access.
    static std::map<String, int> cache;
    return cache;
}

bool IsCameraRaw(StringView ext) {
    return std::any_of(std::begin(kCameraRaw), std::end(kCameraRaw),
                       [&](const char16_t* raw) { return ext == raw; });
}

String Q(StringView path) {
    return QuoteArgument(path);
}

void Log(StringView line) {
    ConsoleLog(line, false);
}

// Waits for the tool for at most limit ms and can collect its output lines. Callers treat
// kExitStillActive as a run stopped at the limit.
std::int32_t RunTool(StringView tool, StringView args, std::int32_t limit,
                     std::vector<String>* output = nullptr) {
    return xWinExec(Q(tool), args, u"", 0, true, limit, nullptr, output, 0, TempStageEnvEntry());
}

bool IsExecutableFile(const String& path) {
    const auto st = StatFile(path);
    // The stat must succeed, the path must not be a folder, and the process must have execute
    // permission.
    return st && !st->is_directory && access(OsPath(path).c_str(), X_OK) == 0;
}

// Searches PATH entries in order and returns the first executable match. Empty entries are
// skipped, so "/usr/bin::/bin" checks /usr/bin/name and then /bin/name.
String FindOnPath(const char* name) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return {};
    std::string_view dirs = path;
    for (;;) {
        const size_t colon = dirs.find(':');
        const std::string dir(dirs.substr(0, colon));
        if (!dir.empty()) {
            const String candidate = FromOsPath(dir + "/" + name);
            if (IsExecutableFile(candidate)) return candidate;
        }
        // With no colon left, this segment was the last one.
        if (colon == std::string_view::npos) return {};
        dirs.remove_prefix(colon + 1);
    }
}

void DeleteFile(StringView path) {
    // The unlink result is ignored, so a file that is already gone is not an error.
    unlink(OsPath(path).c_str());
}

// The ImageMagick launcher: the one the program's INI file names, else the one found
// (and then remembered there); empty when there is none.
String MagickTool() {
    // An INI entry is used only if its file still exists. Otherwise a search is made and its
    // result is written back, so later calls skip the search.
    const String ini = ProgramIniPath();
    String tool = ReadIniString(ini, u"Magick", u"App", u"");
    if (tool.empty() || !FileExists(tool)) {
        const String found = FindMagickExe();
        if (!found.empty()) {
            WriteIniString(ini, u"Magick", u"App", found);
            tool = found;
        }
    }
    // This covers an INI entry that is stale when the search also found nothing.
    if (tool.empty() || !FileExists(tool)) return {};
    return tool;
}

// The turn option for a camera RAW picture ("-auto-orient "), or empty when the caller
// ordered a rotation itself or the picture has no turn to apply.
String CameraRawOrientation(StringView tool, StringView source, const String& source_ext,
                            bool rotation_ordered) {
    // The trailing space lets MagickArguments join the option directly to what follows.
    String orient = u"-auto-orient ";
    const String option = u"-auto-orient";
    if (rotation_ordered) {
        Log(u"Try_ImageMagik: camera RAW ." + source_ext +
            u" - rotation was ordered by the caller, no " + option + u" - " + String(source));
        return {};
    }
    // An empty name (identify failed or printed no known orientation) is neither value, so it
    // still gets -auto-orient and is logged as "unknown".
    const String name = MagickOrientation(tool, source);
    if (name != u"Undefined" && name != u"TopLeft") {
        const String shown = name.empty() ? String(u"unknown") : name;
        Log(u"Try_ImageMagik: " + option + u" (camera RAW ." + source_ext + u", orientation " +
            shown + u") - " + String(source));
        InfoNoteToFile(u"Image Magick " + option + u": camera RAW ." + source_ext +
                           u", orientation " + shown + u" - " + String(source),
                       kNoteFile);
        return orient;
    }
    Log(u"Try_ImageMagik: camera RAW ." + source_ext + u" has no turn to apply (" + name + u") - " +
        String(source));
    return {};
}

// The command line's arguments: the leading options, the input, the middle options,
// the turn and the output.
String MagickArguments(StringView source, const String& source_ext, StringView middle,
                       const String& orient, const String& output, const String& target_ext,
                       StringView leading_options) {
    // The leading part (large-EMF density plus the caller's leading options) is used only by the
    // two non-WebP/HEIC forms below.
    String leading;
    if (source_ext == u"emf" && FileSize64(source) > kLargeEmf) leading = u"-density 300 ";
    if (!leading_options.empty()) leading += String(leading_options) + u" ";

    String input = Q(source);
    // [0] selects the first image of a HEIF container.
    if (source_ext == u"heif" || source_ext == u"hif") input += u"[0]";
    const bool tiff_target = target_ext == u"tiff" || target_ext == u"tif";
    const String m(middle);
    // WebP and HEIC drop the leading part and put -compress LZW before the turn. For example, webp
    // to tif with middle "-resize 50%" gives the quoted source with [0], then -resize 50%
    // -compress LZW, the turn, and the output.
    if (source_ext == u"webp" || source_ext == u"heic") {
        return Q(source) + u"[0] " + m + (tiff_target ? u" -compress LZW" : u"") + u" " + orient +
               u" " + output + u" ";
    }
    // For TIFF the turn's own trailing space separates it from -compress LZW.
    if (tiff_target)
        return leading + input + u" " + m + u" " + orient + u"-compress LZW " + u" " + output +
               u" ";
    return leading + input + u" " + m + u" " + orient + u" " + output + u" ";
}

// Runs the tool; a Photo CD image is asked for its largest resolution that converts.
std::int32_t RunMagick(StringView tool, StringView source, const String& source_ext,
                       const String& args, const String& output, StringView target) {
    if (source_ext != u"pcd") return RunTool(tool, args, MagickRunLimit());
    std::int32_t code = 0;
    // Tries Photo CD image indexes 5 down to 1 and stops at the first whose target reaches
    // kPhotoCdMinimum. Only the indexed source and the output are passed, so the other options do
    // not apply, and the code returned is the last run's.
    for (int index = 5; index >= 1; --index) {
        code =
            RunTool(tool, Q(String(source) + u"[" + IntToStr(index) + u"]") + u"  " + output + u" ",
                    MagickRunLimit());
        if (FileSize64(target) >= kPhotoCdMinimum) break;
    }
    return code;
}

// A run stopped at the limit leaves only partial output: never a result. Deletes it.
void DiscardStoppedRun(StringView tool, StringView target, bool had_output) {
    // The note is written only when something was written; the target is deleted either way.
    if (had_output) {
        const String message = u"Try_ImageMagik: " + FileNameOf(tool) + u" exceeded the " +
                               IntToStr(MagickRunLimit() / 1000) +
                               u" s limit and was terminated - partial output discarded: " +
                               String(target);
        Log(message);
        InfoNoteToFile(message, kNoteFile);
    }
    DeleteFile(target);
}

// JPEG of more than 8 bits per sample: through ffmpeg and a BMP.
bool TryThroughFfmpeg(StringView source, StringView target, StringView middle,
                      std::int64_t min_size) {
    // The BMP is converted through a recursive Try_ImageMagik call with no options of its own.
    // AdoptInfoNotes then moves the notes filed for the BMP to the source and deletes the BMP,
    // both on return and on an exception.
    const String bmp = UniqueTempName(u"bmp");
    bool success = false;
    try {
        if (FfmpegDecodeToBmp(source, bmp, MagickRunLimit()))
            success = Try_ImageMagik(bmp, target, middle, min_size, u"", false, u"");
    } catch (...) {
        AdoptInfoNotes(bmp, source);
        throw;
    }
    AdoptInfoNotes(bmp, source);
    return success;
}

bool TryImageMagickSteps(StringView source, StringView target, StringView middle,
                         std::int64_t min_size, StringView ext_override, bool rotation_ordered,
                         StringView leading_options) {
    const String tool = MagickTool();
    // With no tool found the call fails silently, without a note.
    if (tool.empty()) return false;

    // Output.
    const String target_ext = LowerExt(target);
    String encoder_ext = target_ext;
    String output = Q(target);
    // JFIF/JIF targets are written by the JPEG encoder via an explicit "JPEG:" prefix, so the
    // encoder probe checks jpg.
    if (target_ext == u"jfif" || target_ext == u"jif") {
        encoder_ext = u"jpg";
        output = u"JPEG:" + Q(target);
    }
    if (MagickHasNoEncoder(tool, encoder_ext)) {
        Log(u"Try_ImageMagik: " + tool + u" has no encoder for " + target_ext + u" - skipped");
        InfoNoteToFile(u"Skip Image Magick: no encoder for " + AsciiUpperCase(target_ext) + u" - " +
                           String(source),
                       kNoteFile);
        // Kept so that MagickSkippedTarget can tell callers that this target was skipped, not that
        // it failed.
        t_skipped_target = String(target);
        return false;
    }

    // An override may carry a leading dot and any case; both are normalised here.
    String source_ext = ext_override.empty() ? LowerExt(source) : AsciiLowerCase(ext_override);
    if (!source_ext.empty() && source_ext.front() == u'.') source_ext.erase(0, 1);
    const String orient = IsCameraRaw(source_ext)
                              ? CameraRawOrientation(tool, source, source_ext, rotation_ordered)
                              : String();
    // A degenerate EPS cannot be drawn.
    if (source_ext == u"eps" && EpsHasEmptyBoundingBox(source)) return false;
    const String args =
        MagickArguments(source, source_ext, middle, orient, output, target_ext, leading_options);

    // Frames of an animated source that exist already are not ours.
    std::vector<TNumberedSibling> before;
    // Numbered frames present before the run are recorded so that KeepFirstFrame only considers
    // frames written by this run.
    if (source_ext == u"jxl") FindNumberedSiblings(target, before);

    const std::int32_t code = RunMagick(tool, source, source_ext, args, output, target);
    // Judged by size.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Success is judged only by the target exceeding min_size, not by the exit code.
    bool success = FileSize64(target) > min_size;
    // A run stopped at the limit fails even if its partial output passed the size test.
    if (code == kExitStillActive) {
        DiscardStoppedRun(tool, target, success);
        success = false;
    }

    // Animated source: the first frame stands for the picture.
    if (source_ext == u"jxl" && !success && code != kExitStillActive &&
        KeepFirstFrame(target, before, min_size)) {
        success = true;
        const String a = u"Animated source: the first frame was converted (" +
                         AsciiUpperCase(target_ext) + u" holds a single picture)";
        Log(u"Try_ImageMagik: " + a + u" - " + String(target));
        InfoNoteToFile(a + u" - " + String(source), kNoteFile);
    }
    // Only a JPEG whose frame header reports more than 8 bits, such as 12, gets the ffmpeg route;
    // for non-JPEG input JpegSampleBits gives 0.
    if (!success && JpegSampleBits(source) > 8)
        success = TryThroughFfmpeg(source, target, middle, min_size);
    return success;
}

bool IsDigits(StringView s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; });
}

}  // namespace

bool Try_ImageMagik(StringView source, StringView target, StringView middle_options,
                    std::int64_t min_size, StringView source_ext_override, bool rotation_ordered,
                    StringView leading_options) {
    // The previous stage is restored on every exit, including exceptions; the sweep runs only
    // after a normal return.
    const String previous = OpenTempStage();
    bool result;
    try {
        result = TryImageMagickSteps(source, target, middle_options, min_size, source_ext_override,
                                     rotation_ordered, leading_options);
    } catch (...) {
        CloseTempStage(previous);
        throw;
    }
    CloseTempStage(previous);
    TStageSweepCounts counts;
    // The sweep is logged only when it succeeded and actually checked something.
    if (SweepTempStages(counts) && counts.checked > 0)
        Log(u"ImageMagick temp sweep: checked " + IntToStr(counts.checked) + u", deleted " +
            IntToStr(counts.deleted) + u", kept " + IntToStr(counts.kept));
    return result;
}

std::int32_t MagickRunLimit() {
    return g_run_limit.load();
}

void SetMagickRunLimit(std::int32_t ms) {
    // Zero or a negative value restores the default limit.
    g_run_limit = ms > 0 ? ms : kMagickRunLimitMs;
}

bool ImageToolBridgeHook(StringView source, StringView target) {
    // The hook asks for a target over 255 bytes, with no options, no override and no ordered
    // rotation.
    return Try_ImageMagik(source, target, u"", 255, u"", false, u"");
}

String MagickSkippedTarget() {
    return t_skipped_target;
}

String FindMagickExe() {
    // Search order: next to the program, then /opt/ImageMagick* folders in readdir order, then
    // PATH.
    const String beside = ProgramFolder() + u"magick";
    if (IsExecutableFile(beside)) return beside;
    if (DIR* d = opendir("/opt")) {
        String found;
        while (const dirent* e = readdir(d)) {
            const String name = FromOsPath(e->d_name);
            // Case-insensitive prefix match, so a folder such as /opt/imagemagick-x is accepted;
            // both magick and bin/magick are tried inside it.
            if (name == u"." || name == u".." ||
                !SameTextAscii(StringView(name).substr(0, 11), u"ImageMagick"))
                continue;
            for (const char16_t* inner : {u"/magick", u"/bin/magick"}) {
                const String candidate = u"/opt/" + name + inner;
                if (IsExecutableFile(candidate)) {
                    found = candidate;
                    break;
                }
            }
            if (!found.empty()) break;
        }
        closedir(d);
        if (!found.empty()) return found;
    }
    return FindOnPath("magick");
}

bool MagickHasNoEncoder(StringView tool, StringView extension) {
    // The key joins the lower-cased tool path with the extension as given, so one tool's answers
    // are kept per extension.
    const String key = AsciiLowerCase(tool) + u"|" + String(extension);
    {
        std::lock_guard lock(EncoderProbeCacheLock());
        auto it = EncoderCache().find(key);
        // A cached 0 means that the encoder is known to be missing.
        if (it != EncoderCache().end()) return it->second == 0;
    }
    bool no_encoder = false;
    const String folder = RandomTempPath();
    try {
        if (ForceDirectories(folder)) {
            const String probe = folder + u"/probe." + String(extension);
            const std::int32_t code =
                RunTool(tool, u"-size 16x16 xc:white " + Q(probe), kMagickProbeLimitMs);
            // A written probe file proves that the encoder exists and is cached as 1.
            if (FileSize64(probe) > 0) {
                std::lock_guard lock(EncoderProbeCacheLock());
                EncoderCache().emplace(key, 1);
            } else if (code != 0 && code != kExitStillActive && code != kExitUnknown &&
                       extension != u"png") {
                const String control = folder + u"/control.png";
                RunTool(tool, u"-size 16x16 xc:white " + Q(control), kMagickProbeLimitMs);
                if (FileSize64(control) > 0) {
                    std::lock_guard lock(EncoderProbeCacheLock());
                    EncoderCache().emplace(key, 0);
                    no_encoder = true;
                }
            }
        }
    } catch (const EAbort&) {
        DeleteFolder(folder, true, true);
        throw;
    } catch (...) {
        no_encoder = false;  // undecided
    }
    DeleteFolder(folder, true, true);
    return no_encoder;
}

String MagickOrientation(StringView tool, StringView source) {
    std::vector<String> lines;
    // -ping reads only the header, and [0] asks about the first frame. The canonical spelling from
    // kOrientations is returned whatever the case of the output.
    RunTool(tool, u"identify -ping -format \"%[orientation]\\n\" " + Q(String(source) + u"[0]"),
            kMagickOrientationLimitMs, &lines);
    for (const String& line : lines) {
        const String t = Trim(line);
        for (const char16_t* name : kOrientations)
            if (SameTextAscii(t, name)) return name;
    }
    return {};
}

// Looks only at the first %%BoundingBox: line. "(atend)", fewer than four numbers, or a number
// that does not parse count as not empty. For example, "0 0 0 100" has zero width and gives true,
// while "10 10 20 30" gives false.
bool EpsTextHasEmptyBoundingBox(std::string_view head) {
    const size_t at = head.find("%%BoundingBox:");
    if (at == std::string_view::npos) return false;
    std::string_view rest = head.substr(at + 14);
    rest = rest.substr(0, rest.find_first_of("\r\n"));
    const String trimmed = Trim(FromAnsi(rest));
    if (trimmed.empty() || trimmed.front() == u'(') return false;
    std::vector<std::string> pieces;
    std::string piece;
    for (char16_t c : trimmed) {
        if (c == u' ' || c == u'\t') {
            if (!piece.empty()) pieces.push_back(std::move(piece));
            piece.clear();
        } else {
            // A non-ASCII character becomes '?', which makes from_chars fail, so the box is
            // treated as not empty.
            piece += c < 0x80 ? static_cast<char>(c) : '?';
        }
    }
    if (!piece.empty()) pieces.push_back(std::move(piece));
    if (pieces.size() < 4) return false;
    double v[4];
    for (int i = 0; i < 4; ++i) {
        std::string_view p = pieces[static_cast<size_t>(i)];
        // std::from_chars does not accept a leading '+', so it is removed first.
        if (!p.empty() && p.front() == '+') p.remove_prefix(1);
        const auto r = std::from_chars(p.data(), p.data() + p.size(), v[i]);
        // The whole piece must parse; "12abc" is rejected.
        if (r.ec != std::errc() || r.ptr != p.data() + p.size()) return false;
    }
    return v[2] - v[0] <= 0 || v[3] - v[1] <= 0;
}

bool EpsHasEmptyBoundingBox(StringView file_name) {
    try {
        // Only the first 16384 bytes are read; a bounding box further on is not seen.
        const Bytes head = ReadFileBytes(file_name, 16384);
        if (head.empty()) return false;
        return EpsTextHasEmptyBoundingBox(
            std::string_view(reinterpret_cast<const char*>(head.data()), head.size()));
    } catch (const EAbort&) {
        throw;
    } catch (...) {
        return false;
    }
}

// Walks the JPEG marker segments from SOI to the first start-of-frame and returns its precision
// byte. It returns 0 for non-JPEG input, truncated input, or when SOS or EOI comes first.
int JpegSampleBits(std::istream& in) {
    auto byte = [&](int& b) {
        const int c = in.get();
        if (c == std::char_traits<char>::eof()) return false;
        b = c;
        return true;
    };
    int a = 0, b = 0;
    if (!byte(a) || !byte(b) || a != 0xFF || b != 0xD8) return 0;
    for (;;) {
        int ff = 0, marker = 0;
        if (!byte(ff) || !byte(marker) || ff != 0xFF) return 0;
        // Extra 0xFF fill bytes may precede a marker code.
        while (marker == 0xFF)
            if (!byte(marker)) return 0;
        // TEM and RST0–RST7 have no length field.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
        if (marker == 0xD9 || marker == 0xDA) return 0;
        int hi = 0, lo = 0;
        if (!byte(hi) || !byte(lo)) return 0;
        const int length = (hi << 8) | lo;
        if (length < 2) return 0;
        // SOF0–SOF15 except C4 (DHT), C8 (JPG) and CC (DAC); the first byte of an SOF payload is
        // the sample precision.
        const bool frame = (marker >= 0xC0 && marker <= 0xC3) ||
                           (marker >= 0xC5 && marker <= 0xC7) ||
                           (marker >= 0xC9 && marker <= 0xCB) || (marker >= 0xCD && marker <= 0xCF);
        if (frame) {
            int precision = 0;
            return byte(precision) ? precision : 0;
        }
        // The length counts its own two bytes, so a length of 0x0010 skips 14 bytes.
        in.seekg(length - 2, std::ios::cur);
        if (!in) return 0;
    }
}

int JpegSampleBits(StringView file_name) {
    std::ifstream in(OsPath(file_name), std::ios::binary);
    if (!in) return 0;
    return JpegSampleBits(in);
}

// Accepts only binary P6 with 16-bit big-endian samples (maximum over 255). The actual sample
// range lo..hi is stretched over 0..255, not 0..max_value, and a 24-bit bottom-up BMP is returned;
// any other input gives an empty result.
Bytes Ppm16ToBmp(const Bytes& ppm) {
    if (ppm.size() < 16 || ppm[0] != 'P' || ppm[1] != '6') return {};
    size_t pos = 2;
    auto number = [&]() -> std::int64_t {
        for (;;) {
            while (pos < ppm.size() &&
                   (ppm[pos] == '\t' || ppm[pos] == '\n' || ppm[pos] == '\r' || ppm[pos] == ' '))
                ++pos;
            if (pos < ppm.size() && ppm[pos] == '#') {
                while (pos < ppm.size() && ppm[pos] != '\n' && ppm[pos] != '\r')
                    ++pos;
                continue;
            }
            break;
        }
        // -1 marks a missing number or one over 1e9, and the size checks below reject it.
        if (pos >= ppm.size() || ppm[pos] < '0' || ppm[pos] > '9') return -1;
        std::int64_t v = 0;
        while (pos < ppm.size() && ppm[pos] >= '0' && ppm[pos] <= '9') {
            v = v * 10 + (ppm[pos] - '0');
            if (v > 1000000000) return -1;
            ++pos;
        }
        return v;
    };
    const std::int64_t width = number();
    const std::int64_t height = number();
    const std::int64_t max_value = number();
    // A maximum under 256 means 8-bit samples, which this route does not take; the 30000 limits
    // keep the sizes below within 64-bit range.
    if (width < 1 || width > 30000 || height < 1 || height > 30000 || max_value < 256) return {};
    // The PPM format allows exactly one whitespace byte after the maximum value.
    ++pos;  // the one blank after the maximum value
    const std::uint64_t samples = static_cast<std::uint64_t>(width * height * 3);
    // At least samples×2 bytes must follow the header; any extra bytes are ignored.
    if (pos > ppm.size() || ppm.size() - pos < samples * 2) return {};
    const std::uint8_t* data = ppm.data() + pos;
    auto sample = [&](std::uint64_t i) { return (data[2 * i] << 8) | data[2 * i + 1]; };
    int lo = 65535, hi = 0;
    for (std::uint64_t i = 0; i < samples; ++i) {
        lo = std::min(lo, sample(i));
        hi = std::max(hi, sample(i));
    }
    // A flat image (lo equal to hi) is rejected, which also keeps the division below from using a
    // zero range.
    if (lo >= hi) return {};

    // BMP rows are padded to 4 bytes: width 5 gives 15 bytes, padded to 16.
    const std::uint64_t row = (static_cast<std::uint64_t>(width) * 3 + 3) / 4 * 4;
    // 54 = 14-byte file header + 40-byte BITMAPINFOHEADER.
    const std::uint64_t total = 54 + row * static_cast<std::uint64_t>(height);
    Bytes bmp(total, 0);
    auto put32 = [&](size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bmp[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    bmp[0] = 'B';
    bmp[1] = 'M';
    put32(2, static_cast<std::uint32_t>(total));
    // The header fields are the pixel-data offset, the info size, the width, a positive
    // (bottom-up) height, 1 plane at byte 26 and 24 bits at byte 28; compression stays 0.
    put32(10, 54);
    put32(14, 40);
    put32(18, static_cast<std::uint32_t>(width));
    put32(22, static_cast<std::uint32_t>(height));
    bmp[26] = 1;
    bmp[28] = 24;
    const int range = hi - lo;
    for (std::int64_t y = 0; y < height; ++y) {
        // Bottom row first.
        std::uint8_t* out = bmp.data() + 54 + row * static_cast<std::uint64_t>(height - 1 - y);
        for (std::int64_t x = 0; x < width; ++x) {
            const std::uint64_t i = (static_cast<std::uint64_t>(y * width + x)) * 3;
            // i+2-c writes the RGB samples in reverse order, as BMP stores them. With lo=1000 and
            // hi=5000, a sample of 3000 becomes 2000*255/4000 = 127.
            for (int c = 0; c < 3; ++c)  // blue, green, red
                out[x * 3 + c] = static_cast<std::uint8_t>((sample(i + 2 - c) - lo) * 255 / range);
        }
    }
    return bmp;
}

bool FfmpegDecodeToBmp(StringView source, StringView bmp_path, std::int32_t time_limit) {
    // Any failure (no decoder, a decoder that cannot start, unreadable or damaged
    // output, a BMP that cannot be written) is a false result, never an error.
    String ppm;
    bool ok = false;
    try {
        // ffmpeg is taken from the program folder, else from PATH. Its exit code is ignored; the
        // result is judged by Ppm16ToBmp and by a BMP larger than its header.
        String decoder = ProgramFolder() + u"ffmpeg";
        if (!IsExecutableFile(decoder)) decoder = FindOnPath("ffmpeg");
        // Returns before ppm is named, so there is nothing to delete.
        if (decoder.empty()) return false;
        ppm = UniqueTempName(u"ppm");
        RunTool(decoder,
                u"-v error -y -i " + Q(source) + u" -frames:v 1 -pix_fmt rgb48be " + Q(ppm),
                time_limit);
        const Bytes bmp = Ppm16ToBmp(ReadFileBytes(ppm));
        if (!bmp.empty()) {
            WriteFileBytes(bmp, bmp_path);
            ok = FileSize64(bmp_path) > 54;
        }
    } catch (const EAbort&) {
        if (!ppm.empty()) DeleteFile(ppm);
        throw;
    } catch (...) {
        ok = false;
    }
    // Errors while deleting the PPM are swallowed, so they cannot turn a success into a failure.
    try {
        if (!ppm.empty()) DeleteFile(ppm);
    } catch (...) {
    }
    return ok;
}

// For target "dir/pic.png", collects files such as "dir/pic-0.png" and "dir/pic-12.png" with their
// numbers, matched case-insensitively. Results are appended to list without clearing it.
void FindNumberedSiblings(StringView target, std::vector<TNumberedSibling>& list) {
    const String name = FileNameOf(target);
    const String folder(target.substr(0, target.size() - name.size()));
    const String stem = NameWithoutExt(name, false);
    const String ext = name.substr(stem.size());  // with its dot, or empty
    const String prefix = stem + u"-";
    // A target without a folder part is looked up in the current directory.
    DIR* d = opendir(OsPath(folder.empty() ? String(u".") : folder).c_str());
    if (d == nullptr) return;
    while (const dirent* e = readdir(d)) {
        const String file = FromOsPath(e->d_name);
        if (file.size() <= prefix.size() + ext.size()) continue;
        if (!SameTextAscii(StringView(file).substr(0, prefix.size()), prefix)) continue;
        if (!SameTextAscii(StringView(file).substr(file.size() - ext.size()), ext)) continue;
        const StringView digits =
            StringView(file).substr(prefix.size(), file.size() - prefix.size() - ext.size());
        // Up to 18 digits always fit in std::stoll's range.
        if (!IsDigits(digits) || digits.size() > 18) continue;
        const String path = folder + file;
        if (!FileExists(path)) continue;
        list.push_back({path, std::stoll(Utf16ToUtf8(digits))});
    }
    closedir(d);
}

// Keeps the lowest-numbered frame that is new since before. It replaces the target with it and
// deletes the other new frames only after the rename succeeded; if that frame is too small or the
// rename fails, all frames stay and false is returned.
bool KeepFirstFrame(StringView target, const std::vector<TNumberedSibling>& before,
                    std::int64_t min_size) {
    std::vector<TNumberedSibling> now;
    FindNumberedSiblings(target, now);
    std::vector<TNumberedSibling> fresh;
    for (const auto& s : now) {
        const bool old = std::any_of(before.begin(), before.end(), [&](const TNumberedSibling& b) {
            return SameTextAscii(b.path, s.path);
        });
        if (!old) fresh.push_back(s);
    }
    if (fresh.empty()) return false;
    size_t first = 0;
    for (size_t i = 1; i < fresh.size(); ++i)
        if (fresh[i].number < fresh[first].number) first = i;
    if (FileSize64(fresh[first].path) <= min_size) return false;
    DeleteFile(target);
    if (rename(OsPath(fresh[first].path).c_str(), OsPath(target).c_str()) != 0) return false;
    const bool result = FileSize64(target) > min_size;
    for (size_t i = 0; i < fresh.size(); ++i)
        if (i != first) DeleteFile(fresh[i].path);
    return result;
}

void AdoptInfoNotes(StringView temp_file, StringView source) {
    // Notes that a nested conversion filed for temp_file sit in a .info file beside it; each
    // non-blank line is filed again for source.
    const String info = NameWithoutExt(temp_file, true) + u".info";
    if (FileExists(info)) {
        try {
            const std::vector<String> lines = SplitTextLines(ReadTextFile(info));
            for (size_t i = 0; i < lines.size(); ++i) {
                const String t = Trim(lines[i]);
                // Only a first line reading "Try Image Magick" is skipped as a heading.
                if (i == 0 && SameTextAscii(t, u"Try Image Magick")) continue;
                if (!t.empty()) InfoNoteForTarget(lines[i], source);
            }
        } catch (const EAbort&) {
            throw;
        } catch (...) {
            // Notes that cannot be read are lost; the files still go.
        }
        // The .info file is deleted whether or not its notes could be read.
        DeleteFile(info);
    }
    if (FileExists(temp_file)) DeleteFile(temp_file);
}

}  // namespace tolvrek
