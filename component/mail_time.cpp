/*
 * Converts between message dates and their text forms. GMime parses a Date header into a MailTime,
 * which holds Unix seconds plus the writer's UTC offset, and the formatters turn that pair back
 * into strings. PdfDate and XmpDate both use CivilTime, which prints the writer's own wall clock.
 * FormatInZone instead converts through a GLib time zone opened by OpenZone, the same check
 * IsKnownTimeZone relies on, and releases every zone and GDateTime it opened before returning.
 */
#include "component/mail_time.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "component/charset.h"
#include "component/gmime_setup.h"

namespace tolvrek::component {
namespace {

// Calendar fields in human numbering: the full year and a 1-based month, unlike std::tm.
struct Civil {
    int year, month, day, hour, minute, second;
};

// The wall-clock time at the time's own offset.
Civil CivilTime(const MailTime& time) {
    // Shifting by the offset before a UTC breakdown yields the writer's clock, e.g. unix 0 with
    // offset -300 gives -18000, which gmtime_r breaks into 1969-12-31 19:00:00.
    const std::time_t local = static_cast<std::time_t>(time.unix_seconds) +
                              static_cast<std::time_t>(time.offset_minutes) * 60;
    std::tm tm{};
    gmtime_r(&local, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

// Zone names are file names under the zone database's folder: only the characters
// such names use, and no climbing out of it.
bool PlausibleZoneName(const std::string& zone) {
    // A leading '/' or any ".." is refused, so "../x" fails before the character scan; the
    // 64-character cap bounds the name.
    if (zone.empty() || zone.size() > 64 || zone[0] == '/' || zone.find("..") != std::string::npos)
        return false;
    for (char c : zone)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '/' || c == '_' || c == '-' || c == '+'))
            return false;
    return true;
}

// The zone, or nullptr when it is not known.
GTimeZone* OpenZone(const std::string& zone) {
    // Only the two keywords ignore case; identifiers are passed on with their case intact.
    const std::string lower = AsciiLower(zone);
    if (lower == "local") return g_time_zone_new_local();
    if (lower == "utc") return g_time_zone_new_utc();
    // Checked after the keywords, so "Local" or "UTC" passes in any case.
    if (!PlausibleZoneName(zone)) return nullptr;
    // A fixed offset ("+05:00") is no zone name.
    if (zone[0] == '+' || zone[0] == '-' || (zone[0] >= '0' && zone[0] <= '9')) return nullptr;
    // GLib returns nullptr for an identifier it cannot load, which callers read as an unknown
    // zone.
    return g_time_zone_new_identifier(zone.c_str());
}

}  // namespace

bool IsKnownTimeZone(const std::string& zone) {
    // Opening the zone is the whole test; the reference is dropped at once.
    GTimeZone* opened = OpenZone(zone);
    if (!opened) return false;
    g_time_zone_unref(opened);
    return true;
}

std::string FormatInZone(const MailTime& time, const std::string& zone) {
    GTimeZone* opened = OpenZone(zone);
    // An unknown zone, or a time GLib cannot represent, yields an empty string.
    if (!opened) return {};
    GDateTime* utc = g_date_time_new_from_unix_utc(time.unix_seconds);
    // The clock shown is the zone's at that instant; the writer's offset appears only in the
    // "(sent ...)" suffix.
    GDateTime* local = utc ? g_date_time_to_timezone(utc, opened) : nullptr;
    std::string out;
    if (local) {
        // GLib numbers weekdays 1 (Monday) to 7 and months 1 to 12, hence the -1 when indexing.
        static const char* kDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
        static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
        const char* abbreviation = g_date_time_get_timezone_abbreviation(local);
        // Sign and magnitude are printed apart, so -90 minutes prints as -0130.
        const int offset = std::abs(time.offset_minutes);
        char buffer[128];
        std::snprintf(buffer, sizeof buffer, "%s, %02d %s %04d %02d:%02d %s (sent %c%02d%02d)",
                      kDays[g_date_time_get_day_of_week(local) - 1],
                      g_date_time_get_day_of_month(local),
                      kMonths[g_date_time_get_month(local) - 1], g_date_time_get_year(local),
                      g_date_time_get_hour(local), g_date_time_get_minute(local),
                      abbreviation ? abbreviation : "", time.offset_minutes < 0 ? '-' : '+',
                      offset / 60, offset % 60);
        out = buffer;
        g_date_time_unref(local);
    }
    if (utc) g_date_time_unref(utc);
    g_time_zone_unref(opened);
    return out;
}

std::optional<MailTime> ParseMailDate(const std::string& text) {
    if (text.empty()) return std::nullopt;
    // GMime is set up before its parser is called.
    EnsureGMime();
    GDateTime* parsed = g_mime_utils_header_decode_date(text.c_str());
    if (!parsed) return std::nullopt;
    MailTime time;
    time.unix_seconds = g_date_time_to_unix(parsed);
    // GLib reports the offset in microseconds; dividing by G_TIME_SPAN_MINUTE gives whole minutes.
    time.offset_minutes = static_cast<int>(g_date_time_get_utc_offset(parsed) / G_TIME_SPAN_MINUTE);
    g_date_time_unref(parsed);
    // GMime answers an unreadable date with the epoch.
    if (time.unix_seconds == 0 && time.offset_minutes == 0) return std::nullopt;
    const Civil civil = CivilTime(time);
    // The writer's local year must fit four digits, as PdfDate and XmpDate print it.
    if (civil.year < 1 || civil.year > 9999) return std::nullopt;
    return time;
}

MailTime TimeNow() {
    // Offset 0, so the formatters print +00'00' or +00:00.
    return {static_cast<std::int64_t>(std::time(nullptr)), 0};
}

std::string PdfDate(const MailTime& time) {
    const Civil c = CivilTime(time);
    const int offset = std::abs(time.offset_minutes);
    char buffer[64];
    // Unix 0 with offset -90 prints D:19691231223000-01'30'.
    std::snprintf(buffer, sizeof buffer, "D:%04d%02d%02d%02d%02d%02d%c%02d'%02d'", c.year, c.month,
                  c.day, c.hour, c.minute, c.second, time.offset_minutes < 0 ? '-' : '+',
                  offset / 60, offset % 60);
    return buffer;
}

std::string XmpDate(const MailTime& time) {
    const Civil c = CivilTime(time);
    const int offset = std::abs(time.offset_minutes);
    char buffer[64];
    // The same instant prints 1969-12-31T22:30:00-01:30.
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", c.year,
                  c.month, c.day, c.hour, c.minute, c.second, time.offset_minutes < 0 ? '-' : '+',
                  offset / 60, offset % 60);
    return buffer;
}

}  // namespace tolvrek::component
