/*
 * Routes information notes to an installable sink and keeps xWeb's queue of deferred notes. The
 * sink pointer is atomic and never null: by default it points to a sink that drops everything. The
 * queue exists only between StartWebUnit and StopWebUnit. Stop flushes it, sending only the notes
 * whose target still lacks a usable result as judged by HasUsableResult from file sizes.
 */
#include "runtime/info_notes.h"

#include <atomic>
#include <memory>
#include <mutex>

#include "platform/sys/errors.h"
#include "runtime/switches.h"
#include "runtime/web_unit.h"
#include "util/file_util.h"
#include "util/part_files.h"

namespace tolvrek {
namespace {

// A file must be larger than this to count; 100 bytes or fewer counts as no result.
constexpr std::int64_t kUsableSize = 100;

class KeepNothingSink : public IInfoNoteSink {
  public:
    void ForTarget(StringView, StringView) override {}
    void ToFile(StringView, StringView) override {}
};
KeepNothingSink g_keep_nothing;
std::atomic<IInfoNoteSink*> g_sink{&g_keep_nothing};

struct WebState {
    std::mutex queue_lock;
    TDeferredWebInfoArray queue;
    std::mutex encoder_cache_lock;
};
std::unique_ptr<WebState> g_web;

String ChangeExt(StringView path, StringView ext) {
    return NameWithoutExt(path, true) + String(ext);
}

}  // namespace

IInfoNoteSink* SetInfoNoteSink(IInfoNoteSink* sink) {
    // Null maps to the keep-nothing sink, so calls never load null. Returning null for that sink
    // lets a caller restore the previous state by passing the result back.
    IInfoNoteSink* previous = g_sink.exchange(sink ? sink : &g_keep_nothing);
    return previous == &g_keep_nothing ? nullptr : previous;
}

void InfoNoteForTarget(StringView note, StringView target_path) {
    g_sink.load()->ForTarget(note, target_path);
}

void InfoNoteToFile(StringView note, StringView note_file_name) {
    g_sink.load()->ToFile(note, note_file_name);
}

void DeferInfoNote(StringView msg, StringView dest) {
    if (dest.empty()) return;
    // Without a queue nothing would ever deliver the note, so it goes out at once.
    if (SwitchOn(kNoDeferredNoAppInfo) || !g_web) {
        InfoNoteForTarget(msg, dest);
        return;
    }
    std::lock_guard lock(g_web->queue_lock);
    // A linear duplicate check: the target is compared ignoring ASCII case, the text exactly.
    for (const auto& entry : g_web->queue)
        if (SameTextAscii(entry.Dest, dest) && entry.Msg == msg) return;
    g_web->queue.push_back({String(dest), String(msg)});
}

void FlushDeferredInfoNotes() {
    if (!g_web) return;
    TDeferredWebInfoArray notes;
    {
        std::lock_guard lock(g_web->queue_lock);
        // The queue is taken under the lock and delivered after it is released, so the file checks
        // and sink calls do not block threads that are queuing. Notes queued meanwhile wait for a
        // later flush.
        notes.swap(g_web->queue);
    }
    for (const auto& note : notes)
        if (!HasUsableResult(note.Dest)) InfoNoteForTarget(note.Msg, note.Dest);
}

TDeferredWebInfoArray DeferredInfoNotes() {
    if (!g_web) return {};
    std::lock_guard lock(g_web->queue_lock);
    return g_web->queue;
}

bool HasUsableResult(StringView target) {
    // First the target itself, then its ".zip" twin (which must also be complete), then one
    // sibling chosen by lower-case extension. A 50-byte "r.docx" beside a 200-byte "r.doc" counts
    // as usable.
    if (FileSize64(target) > kUsableSize) return true;
    const String zip = ChangeExt(target, u".zip");
    if (FileSize64(zip) > kUsableSize && IsCompleteZip(zip)) return true;
    static constexpr std::pair<StringView, StringView> kSiblings[] = {
        {u"docx", u".doc"}, {u"doc", u".docx"}, {u"xlsx", u".xls"},
        {u"xls", u".xlsx"}, {u"html", u".htm"}, {u"htm", u".html"},
    };
    const String ext = LowerExt(target);
    for (const auto& [own, sibling] : kSiblings)
        if (ext == own) return FileSize64(ChangeExt(target, sibling)) > kUsableSize;
    return false;
}

std::mutex& EncoderProbeCacheLock() {
    // The lock exists only while xWeb runs.
    if (!g_web) throw EInvalidOperation(u"xWeb is not running");
    return g_web->encoder_cache_lock;
}

void StartWebUnit() {
    g_web = std::make_unique<WebState>();
}

void StopWebUnit() {
    if (!g_web) return;
    try {
        FlushDeferredInfoNotes();
    } catch (...) {
        // A stop duty never raises; the queue is released all the same.
    }
    g_web.reset();
}

}  // namespace tolvrek
