// The information-note sink and the deferred notes of xWeb. A note says why a target
// was not produced; a deferred note is delivered at stop only if the target still
// holds no usable result by then.
#pragma once

#include <vector>

#include "platform/sys/text.h"

namespace tolvrek {

// Where notes go. This program keeps nothing; tests put a recorder in its place.
class IInfoNoteSink {
  public:
    virtual ~IInfoNoteSink() = default;
    virtual void ForTarget(StringView note, StringView target_path) = 0;
    virtual void ToFile(StringView note, StringView note_file_name) = 0;
};
// Installs a sink (nullptr: the program's own, which keeps nothing) and returns the
// one before. The sink must outlive its installation.
IInfoNoteSink* SetInfoNoteSink(IInfoNoteSink* sink);

void InfoNoteForTarget(StringView note, StringView target_path);
void InfoNoteToFile(StringView note, StringView note_file_name);

struct TDeferredWebInfo {
    String Dest;
    String Msg;
};
using TDeferredWebInfoArray = std::vector<TDeferredWebInfo>;

// Queues the note once per target (target compared without regard to letter case,
// text exactly). An empty Dest is ignored; with "QZ_NO_DEFERREDNOAPPINFO" on, or
// while xWeb is not running, the note goes to the sink at once.
void DeferInfoNote(StringView msg, StringView dest);
// Empties the queue and delivers, in queue order, each note whose target has no
// usable result.
void FlushDeferredInfoNotes();
// The queued notes, in order (empty while xWeb is not running).
TDeferredWebInfoArray DeferredInfoNotes();

// True when the target, its ".zip" twin (complete, above 100 bytes) or its accepted
// sibling (doc/docx, xls/xlsx, htm/html) holds more than 100 bytes.
bool HasUsableResult(StringView target);

}  // namespace tolvrek
