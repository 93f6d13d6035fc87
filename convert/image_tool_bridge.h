// The image tool bridge: converts one picture file into another format by running
// ImageMagick (magick, or our launcher over ImageMagick 6's convert and identify),
// and makes that dependable. It finds the tool, asks once per output format whether
// the tool can write it, turns camera RAW pictures upright only when needed, gives
// special arguments to the formats that need them, stops a run after 333 s and
// throws away its partial output, keeps the first frame of an animated source, and
// decodes JPEG files of more than 8 bits per sample through ffmpeg. Success is the
// size of the target, never the tool's exit code alone.
//
// Every path that goes into a command line is quoted so that the tool receives it as
// exactly one argument, whatever quotes or backslashes it holds.
#pragma once

#include <cstdint>
#include <istream>
#include <vector>

#include "platform/sys/text.h"

namespace tolvrek {

inline constexpr std::int32_t kMagickRunLimitMs = 333000;
inline constexpr std::int32_t kMagickOrientationLimitMs = 8000;
inline constexpr std::int32_t kMagickProbeLimitMs = 5000;

// The conversion run's limit in force (kMagickRunLimitMs unless a test shortened it;
// 0 or less restores it).
std::int32_t MagickRunLimit();
void SetMagickRunLimit(std::int32_t ms);

// Converts source to target. middle_options go between input and output,
// leading_options before the input; source_ext_override (when not empty) stands for
// the source's extension in every decision; rotation_ordered says the caller turns
// the picture itself. True when the target is larger than min_size bytes. Errors of
// the process runner pass to the caller.
bool Try_ImageMagik(StringView source, StringView target, StringView middle_options = u"",
                    std::int64_t min_size = 255, StringView source_ext_override = u"",
                    bool rotation_ordered = false, StringView leading_options = u"");

// The hook the engine calls: Try_ImageMagik with the minimum size 255.
bool ImageToolBridgeHook(StringView source, StringView target);

// The thread's last target skipped for lack of an encoder.
String MagickSkippedTarget();

// The tool: "magick" beside the program (our launcher), then in a folder
// /opt/ImageMagick*/ (or its bin/), then on PATH. Empty when there is none.
String FindMagickExe();

// True only when the tool is known not to write that format (probed once per tool
// and format; the answer is kept for the process).
bool MagickHasNoEncoder(StringView tool, StringView extension);

// One of "Undefined", "TopLeft", ... "LeftBottom" as the tool reports it, or empty.
String MagickOrientation(StringView tool, StringView source);

// True when the file declares a bounding box of zero or negative width or height.
bool EpsHasEmptyBoundingBox(StringView file_name);
bool EpsTextHasEmptyBoundingBox(std::string_view head);

// Sample precision of the first frame header of a JPEG file, or 0.
int JpegSampleBits(StringView file_name);
int JpegSampleBits(std::istream& in);

// Decodes the first frame of source with ffmpeg into a 24-bit BMP, stretching the
// samples' range to 8 bits. True when a BMP larger than 54 bytes was written; any
// failure gives false, never an error (only a cancellation passes).
bool FfmpegDecodeToBmp(StringView source, StringView bmp_path, std::int32_t time_limit);
// The BMP for a 16-bit binary PPM ("P6", maximum value 256 or more); empty when the
// PPM is unusable or flat.
Bytes Ppm16ToBmp(const Bytes& ppm);

struct TNumberedSibling {
    String path;
    std::int64_t number = 0;
};
// Adds each existing file named like the target with "-" and digits before the
// extension ("name-0.png" for "name.png").
void FindNumberedSiblings(StringView target, std::vector<TNumberedSibling>& list);
// Makes the lowest-numbered new sibling the target and deletes the other new ones.
bool KeepFirstFrame(StringView target, const std::vector<TNumberedSibling>& before,
                    std::int64_t min_size);

// Hands the notes of a temporary file's ".info" companion to the source's target
// notes, then deletes the companion and the temporary file.
void AdoptInfoNotes(StringView temp_file, StringView source);

}  // namespace tolvrek
