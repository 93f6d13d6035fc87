// --convert-all's worker processes. Each worker activates a converter object of its
// own and takes one message at a time over a pipe, under a time limit per message and
// a memory limit. A worker that crashes, hangs or runs out of memory is replaced; its
// message is reported failed with the reason, and the run goes on.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sys/text.h"

namespace tolvrek {

struct TWorkOrder {
    std::uint64_t job = 0;
    std::string source_file;  // a file the converter reads, or empty:
    std::string bytes;        // the message, handed to the converter in memory
    std::string dest;         // the file the converter writes
    std::uint32_t store_item = 0;  // an item of the Outlook data file source_file
};

enum class TWorkOutcome {
    kConverted,
    kConverterError,  // the converter reported a problem
    kCrashed,         // the worker died (a signal or an unexpected exit)
    kTimeLimit,       // the message took longer than the time limit
    kMemoryLimit,     // the worker ran out of its memory limit
    kCancelled,       // the run was cancelled while this message was converted
};

struct TWorkResult {
    std::uint64_t job = 0;
    TWorkOutcome outcome = TWorkOutcome::kConverted;
    std::string error;  // the converter's text, or the reason the worker gave up
};

struct TPoolLimits {
    unsigned workers = 1;
    int time_limit_ms = 0;                // per message; 0: none
    std::uint64_t memory_limit_bytes = 0; // address space of a worker; 0: none
};

class TWorkerPool {
  public:
    TWorkerPool(String params, TPoolLimits limits);
    ~TWorkerPool();  // ends every worker
    TWorkerPool(const TWorkerPool&) = delete;
    TWorkerPool& operator=(const TWorkerPool&) = delete;

    // Starts the workers and waits until each has its converter. Returns the
    // activation error when none could get one (then the pool is unusable).
    std::string Start();

    // Whether a worker has room for another order (each holds the message it converts
    // and the next one).
    bool HasIdleWorker();
    size_t busy() const;
    // Workers running or starting; none left means none could be started again.
    size_t alive() const;
    // Hands an order to an idle worker; a worker lost on the way gives a result.
    void Submit(TWorkOrder order);
    // Waits up to timeout_ms (or until wake_fd is readable, when not -1) and returns the
    // messages finished meanwhile, including those of workers that died or ran over
    // the time limit (those workers are replaced).
    std::vector<TWorkResult> Collect(int timeout_ms, int wake_fd = -1);
    // Ends every busy worker: their messages come back as cancelled.
    std::vector<TWorkResult> CancelAll();
    // True once a worker reported that the run is to be cancelled (EAbort).
    bool cancel_requested() const { return cancel_requested_; }

  private:
    struct Worker;
    bool Spawn(Worker& worker);
    Worker* RoomyWorker();
    void Feed();
    void Retire(Worker& worker, TWorkOutcome outcome, const std::string& reason,
                std::vector<TWorkResult>& results);
    void ReadFrom(Worker& worker, std::vector<TWorkResult>& results);
    std::string DeathReason(Worker& worker, int status, TWorkOutcome& outcome) const;

    String params_;
    TPoolLimits limits_;
    std::vector<Worker> workers_;
    std::deque<std::pair<std::uint64_t, std::string>> backlog_;  // orders no worker holds yet
    bool cancel_requested_ = false;
    std::string activation_error_;
};

// Each worker's temporary folder: "tolvrek-worker-<program pid>-XXXXXX" in the system's
// temporary folder, removed when the worker ends. SweepDeadWorkerTemps removes those
// whose program is gone (killed before it could remove them).
inline constexpr std::string_view kWorkerTempPrefix = "tolvrek-worker-";
void SweepDeadWorkerTemps();

// The text a summary shows for an outcome ("crashed", "time limit", ...).
const char* OutcomeName(TWorkOutcome outcome);

}  // namespace tolvrek
