// The engine decision shared by the page-picture conversions: a byte scan of the
// PDF file for shading patterns of type 2 (axial), the verdict that picks the kit
// or PDFium, and the one-line engine log handed to a host's sink.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "platform/sys/text.h"

namespace tolvrek {

// Files larger than this are never scanned.
inline constexpr std::int64_t kShadingScanLimit = 209715200;
inline constexpr std::size_t kShadingScanChunk = 1048576;
// Bytes kept from one chunk for the next: more than the longest match (45 bytes).
inline constexpr std::size_t kShadingScanCarry = 64;

// True when data holds "/PatternType", 1 to 31 PDF white-space bytes, "2" and one
// more byte that is neither "." nor a digit. Every byte of a match must lie in data.
bool ContainsShadingPattern(std::span<const std::uint8_t> data);

// The same search made the way the file scan makes it: in pieces of `chunk` bytes,
// each searched together with the carry from the piece before.
bool ContainsShadingPatternChunked(std::span<const std::uint8_t> data, std::size_t chunk);

// Reads the file (opened so that other processes may go on reading and writing it)
// chunk by chunk. A file above kShadingScanLimit sets too_large and is not read; an
// empty or unreadable file gives false.
bool HasShadingPattern(StringView file_name, bool& too_large);

enum TPdfEngineVerdict : int {
    pevNone = 0,      // no decision taken
    pevPlain = 1,     // no shading pattern: the kit renders
    pevTooLarge = 2,  // not scanned, the kit renders
    pevNoPdfium = 3,  // shading found, PDFium missing: the kit renders
    pevPdfium = 4,    // shading found: PDFium renders, the kit takes over where it fails
};

int ChoosePdfEngine(StringView file_name);

// The log line for a verdict; empty for verdicts 0 and 1.
String EngineLogLine(int verdict, int first_page, int last_page, std::int64_t milliseconds,
                     int refused_page, int pdfium_pages);

// A host's receiver of engine log lines: (file name, message).
using TEngineLogSink = std::function<void(StringView file_name, StringView message)>;
// The calling thread's sink; returns the one before. An empty function removes it.
TEngineLogSink SetThreadEngineLogSink(TEngineLogSink sink);
// The fallback for threads without a sink of their own, called under its own lock.
TEngineLogSink SetProcessEngineLogSink(TEngineLogSink sink);

// Builds the line and hands "operation: line" to the thread's sink, else to the
// process-wide one; without either it is dropped. Errors of a sink are swallowed
// (a cancellation passes on).
void ReportEngineChoice(StringView operation, StringView file_name, int verdict,
                        std::int64_t milliseconds, int refused_page, int pdfium_pages,
                        int last_page, int first_page);

}  // namespace tolvrek
