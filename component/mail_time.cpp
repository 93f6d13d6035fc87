#include "component/mail_time.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "component/gmime_setup.h"

namespace tolvrek::component {
namespace {

struct Civil {
    int year, month, day, hour, minute, second;
};

// The wall-clock time at the time's own offset.
Civil CivilTime(const MailTime& time) {
    const std::time_t local = static_cast<std::time_t>(time.unix_seconds) +
                              static_cast<std::time_t>(time.offset_minutes) * 60;
    std::tm tm{};
    gmtime_r(&local, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

}  // namespace

std::optional<MailTime> ParseMailDate(const std::string& text) {
    if (text.empty()) return std::nullopt;
    EnsureGMime();
    GDateTime* parsed = g_mime_utils_header_decode_date(text.c_str());
    if (!parsed) return std::nullopt;
    MailTime time;
    time.unix_seconds = g_date_time_to_unix(parsed);
    time.offset_minutes = static_cast<int>(g_date_time_get_utc_offset(parsed) / G_TIME_SPAN_MINUTE);
    g_date_time_unref(parsed);
    // GMime answers an unreadable date with the epoch.
    if (time.unix_seconds == 0 && time.offset_minutes == 0) return std::nullopt;
    const Civil civil = CivilTime(time);
    if (civil.year < 1 || civil.year > 9999) return std::nullopt;
    return time;
}

MailTime TimeNow() {
    return {static_cast<std::int64_t>(std::time(nullptr)), 0};
}

std::string PdfDate(const MailTime& time) {
    const Civil c = CivilTime(time);
    const int offset = std::abs(time.offset_minutes);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "D:%04d%02d%02d%02d%02d%02d%c%02d'%02d'", c.year, c.month,
                  c.day, c.hour, c.minute, c.second, time.offset_minutes < 0 ? '-' : '+',
                  offset / 60, offset % 60);
    return buffer;
}

std::string XmpDate(const MailTime& time) {
    const Civil c = CivilTime(time);
    const int offset = std::abs(time.offset_minutes);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", c.year,
                  c.month, c.day, c.hour, c.minute, c.second, time.offset_minutes < 0 ? '-' : '+',
                  offset / 60, offset % 60);
    return buffer;
}

}  // namespace tolvrek::component
