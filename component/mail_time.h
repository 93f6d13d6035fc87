// Message dates: read from the header as mail writes them, and written as PDF and XMP
// metadata spell them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tolvrek::component {

struct MailTime {
    std::int64_t unix_seconds = 0;
    int offset_minutes = 0;  // the writer's offset from UTC, east positive
};

// Reads a date as a Date header holds it ("Tue, 01 Dec 2026 09:15:00 +0100"); nullopt
// when it names no time.
std::optional<MailTime> ParseMailDate(const std::string& text);

// The time now, in UTC.
MailTime TimeNow();

// Whether zone is "local", "utc" (letter case ignored) or a zone the system's time
// zone database knows by that name ("Europe/Berlin").
bool IsKnownTimeZone(const std::string& zone);

// The time as the header block shows it in zone, with the writer's own offset:
// "Tue, 01 Dec 2026 17:15 JST (sent +0100)". Day and month names are English, as in
// the header itself.
std::string FormatInZone(const MailTime& time, const std::string& zone);

// "D:20261201091500+01'00'"
std::string PdfDate(const MailTime& time);

// "2026-12-01T09:15:00+01:00"
std::string XmpDate(const MailTime& time);

}  // namespace tolvrek::component
