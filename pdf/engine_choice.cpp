// The engine verdict and its log line, handed to the host's sinks.
#include <cstdio>
#include <mutex>

#include "pdf/pdfium_renderer.h"
#include "pdf/shading_scan.h"
#include "platform/sys/errors.h"

namespace tolvrek {

namespace {

// Function-local statics are built on first use, so the lock and the sink exist whenever a setter
// or a report runs, whatever the order of static initialisation.
std::mutex& ProcessSinkLock() {
    static std::mutex lock;
    return lock;
}
TEngineLogSink& ProcessSink() {
    static TEngineLogSink sink;
    return sink;
}
// Each thread starts with an empty sink; once a thread sink is set, it takes precedence over the
// process sink in ReportEngineChoice.
thread_local TEngineLogSink t_thread_sink;

// snprintf cuts anything longer than 159 bytes and always ends the buffer.
String Format(const char* pattern, auto... args) {
    char buf[160];
    std::snprintf(buf, sizeof buf, pattern, args...);
    return Utf8ToUtf16(buf);
}

}  // namespace

// The scan's too_large report only matters when no shading pattern was found; a found pattern
// picks PDFium, or pevNoPdfium when the library is missing.
int ChoosePdfEngine(StringView file_name) {
    bool too_large = false;
    if (HasShadingPattern(file_name, too_large)) return PdfiumAvailable() ? pevPdfium : pevNoPdfium;
    return too_large ? pevTooLarge : pevPlain;
}

String EngineLogLine(int verdict, int first_page, int last_page, std::int64_t milliseconds,
                     int refused_page, int pdfium_pages) {
    String reason;
    switch (verdict) {
        case pevTooLarge:
            reason = u"engine=debenu reason=file>200MB";
            break;
        case pevNoPdfium:
            reason = u"engine=debenu reason=pdfium-unavailable";
            break;
        case pevPdfium:
            // Example: refused_page 3 with pdfium_pages 2 gives "engine=pdfium+debenu
            // reason=pdfium-refused page=3 pdfium=2".
            if (refused_page > 0 && pdfium_pages > 0)
                reason = Format("engine=pdfium+debenu reason=pdfium-refused page=%d pdfium=%d",
                                refused_page, pdfium_pages);
            else if (refused_page > 0)
                reason = Format("engine=debenu reason=pdfium-refused page=%d", refused_page);
            else if (pdfium_pages > 0)
                reason = u"engine=pdfium reason=shading-pattern";
            else
                reason = u"engine=debenu reason=no-pages";
            break;
        // Other verdicts, pevPlain and pevNone among them, give an empty line, and
        // ReportEngineChoice then reports nothing.
        default:
            return {};
    }
    // Pages 1 to 5 give "pages=1-5"; a first page of 0, or a last page before the first, gives
    // "pages=none".
    const String pages = first_page >= 1 && last_page >= first_page
                             ? Format("%d-%d", first_page, last_page)
                             : String(u"none");
    return reason + u" pages=" + pages + Format(" ms=%lld", static_cast<long long>(milliseconds));
}

// Returns the previous sink, so a caller can restore it afterwards.
TEngineLogSink SetThreadEngineLogSink(TEngineLogSink sink) {
    std::swap(t_thread_sink, sink);
    return sink;
}

TEngineLogSink SetProcessEngineLogSink(TEngineLogSink sink) {
    const std::lock_guard guard(ProcessSinkLock());
    std::swap(ProcessSink(), sink);
    return sink;
}

void ReportEngineChoice(StringView operation, StringView file_name, int verdict,
                        std::int64_t milliseconds, int refused_page, int pdfium_pages,
                        int last_page, int first_page) {
    const String line =
        EngineLogLine(verdict, first_page, last_page, milliseconds, refused_page, pdfium_pages);
    if (line.empty()) return;
    const String message = String(operation) + u": " + line;
    try {
        // The thread sink runs without the lock; only the process sink is called under it, so a
        // concurrent SetProcessEngineLogSink waits for that call to finish.
        if (t_thread_sink) {
            t_thread_sink(file_name, message);
            return;
        }
        const std::lock_guard guard(ProcessSinkLock());
        if (ProcessSink()) ProcessSink()(file_name, message);
    } catch (const EAbort&) {
        throw;
    } catch (...) {
        // A host's log trouble never fails the conversion that reported.
    }
}

}  // namespace tolvrek
