/*
 * Runs conversions in forked worker processes. Each worker obtains the converter once and talks to
 * the program over two pipes, in frames that start with a length. Submit encodes an order into the
 * backlog, and Feed sends backlog frames to workers with room (two orders each at most). Collect
 * polls the result pipes, turns answers into results, and retires workers that hit the time limit,
 * ended or ran out of memory, returning their unbegun orders to the backlog and spawning
 * replacements. Start must run first, since only workers that sent a successful Ready take orders;
 * CancelAll kills the workers and reports every pending job as cancelled.
 */
#include "client/convert_all_pool.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <deque>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>

#include "client/form_controller.h"
#include "platform/sys/child_process_job.h"
#include "platform/sys/errors.h"
#include "platform/sys/text.h"
#include "util/file_util.h"

namespace tolvrek {

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer reserves terabytes of address space for its shadow memory, so an
// address-space limit would stop a worker before it starts.
constexpr bool kAddressSpaceLimitWorks = false;
#else
constexpr bool kAddressSpaceLimitWorks = true;
#endif

// The program's view of one worker slot, reused across workers: Retire clears it and Spawn refills
// it, while start_failures is kept across respawns and counts toward the limit in Retire.
struct TWorkerPool::Worker {
    // kStarting until the Ready frame, kIdle with nothing queued, kBusy with orders queued,
    // kStopped before the first Spawn and after Retire.
    enum class State { kStopped, kStarting, kIdle, kBusy };
    pid_t pid = -1;
    int to_worker = -1;
    int from_worker = -1;
    State state = State::kStopped;
    std::string inbox;  // bytes received that do not yet make a whole frame
    // The orders sent and not yet answered, the first one being converted; the others
    // wait in the pipe, so that a worker never waits for the program between messages.
    std::deque<std::pair<std::uint64_t, std::string>> queue;
    std::chrono::steady_clock::time_point deadline;  // of the first order
    bool leaving = false;  // said it ends after its last answer
    bool out_of_memory = false;
    int start_failures = 0;
    std::string temp;  // the worker's own TMPDIR, removed when it ends
};

namespace {

using Clock = std::chrono::steady_clock;

// The first payload byte gives the frame's kind: Ready, Done and OutOfMemory go from worker to
// program, Order from program to worker.
constexpr char kReady = 'R';
constexpr char kDone = 'D';
constexpr char kOutOfMemory = 'M';
constexpr char kOrder = 'O';

// Writes the low bytes of value, least significant first: 258 in 4 bytes is 02 01 00 00.
void PutNumber(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// The reverse of PutNumber; the caller must make sure at + bytes lies within in.
std::uint64_t GetNumber(std::string_view in, size_t at, int bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value |= static_cast<std::uint64_t>(static_cast<unsigned char>(in[at + i])) << (8 * i);
    return value;
}

// A frame is a 4-byte length, written by PutNumber, followed by the payload.
std::string Frame(std::string_view payload) {
    std::string out;
    PutNumber(out, payload.size(), 4);
    out.append(payload);
    return out;
}

// Loops over partial writes and retries EINTR; any other error, or zero bytes written, returns
// false and leaves the rest unsent.
bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Returns false at end of file as well as on error; WorkerMain takes either as the program being
// gone and exits.
bool ReadExactly(int fd, char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::read(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// A whole frame at the front of inbox, taken out; false when it is not all there yet.
bool TakeFrame(std::string& inbox, std::string& payload) {
    // Needs the 4-byte length and then the whole payload; a partial frame stays in inbox for the
    // next read.
    if (inbox.size() < 4) return false;
    const size_t size = GetNumber(inbox, 0, 4);
    if (inbox.size() < 4 + size) return false;
    payload = inbox.substr(4, size);
    inbox.erase(0, 4 + size);
    return true;
}

// ---- the worker's side -------------------------------------------------------------

int g_report_fd = -1;

// Running out of the memory limit is said before anything else can fail: the note is
// one write of bytes made in advance.
void NoteOutOfMemory() {
    // A frame of length 1 holding only the OutOfMemory kind, built in advance so sending it
    // allocates nothing. Removing the handler makes later failed allocations throw without another
    // note; ConvertOrder catches the throw as kMemoryLimit, and the worker then ends.
    static const char kNote[] = {1, 0, 0, 0, kOutOfMemory};
    [[maybe_unused]] ssize_t ignored = ::write(g_report_fd, kNote, sizeof kNote);
    std::set_new_handler(nullptr);
    throw std::bad_alloc();
}

// The converter's own error text after a call; an empty text is taken as success.
std::string ErrorTextOf(IZentrovaX& converter) {
    Bstr text;
    OleCheck(converter.ErrorText(text.out()));
    return Utf16ToUtf8(text.str());
}

// The message's bytes as a file in memory: the converter reads a path, and a copy on
// disk would outlive a killed run.
int MemoryFile(const std::string& bytes, std::string& path) {
    // The descriptor must stay open while the converter reads /proc/self/fd/<fd>, and ConvertOrder
    // closes it afterwards; MFD_CLOEXEC keeps it out of any program the converter executes.
    const int fd = ::memfd_create("message", MFD_CLOEXEC);
    if (fd < 0) return -1;
    if (!WriteAll(fd, bytes)) {
        ::close(fd);
        return -1;
    }
    path = "/proc/self/fd/" + std::to_string(fd);
    return fd;
}

std::string ConvertOrder(IZentrovaX& converter, const String& params, std::string_view order,
                         TWorkOutcome& outcome) {
    // After the kind byte come the job (8 bytes at 1), the source length and path (at 9), the dest
    // length and path, the store item (4 bytes), then the message bytes to the end; a source of
    // "a" puts its byte at 13 and the dest length at 14.
    const std::uint64_t source_size = GetNumber(order, 9, 4);
    std::string source(order.substr(13, source_size));
    size_t at = 13 + source_size;
    const std::uint64_t dest_size = GetNumber(order, at, 4);
    const std::string dest(order.substr(at + 4, dest_size));
    at += 4 + dest_size;
    const std::uint64_t store_item = GetNumber(order, at, 4);
    at += 4;
    int memory_fd = -1;
    // An empty source path means the message travels as bytes inside the order; they are put in a
    // memory file, whose path then becomes source.
    if (source.empty() && (memory_fd = MemoryFile(std::string(order.substr(at)), source)) < 0) {
        outcome = TWorkOutcome::kConverterError;
        return std::string("Cannot hold the message in memory: ") + std::strerror(errno);
    }
    std::string error;
    // Every outcome, a thrown exception included, becomes a text returned to WorkerMain, so a bad
    // message ends the worker only through cancellation or the memory limit.
    try {
        // An item of an Outlook data file is named to the converter by its identifier.
        const String item_params =
            store_item ? params + u" -item " + Utf8ToUtf16(std::to_string(store_item)) : params;
        const Bstr source_text(FromOsPath(source)), dest_text(FromOsPath(dest)),
            text(item_params);
        // A call that succeeds is not enough: the converter's error text is checked too.
        OleCheck(converter.Convert(source_text.get(), dest_text.get(), text.get()));
        error = ErrorTextOf(converter);
        outcome = error.empty() ? TWorkOutcome::kConverted : TWorkOutcome::kConverterError;
    } catch (const EAbort&) {
        outcome = TWorkOutcome::kCancelled;
        error = "The conversion was cancelled";
    } catch (const std::bad_alloc&) {
        outcome = TWorkOutcome::kMemoryLimit;
        error = "Not enough memory";
    } catch (const Exception& e) {
        outcome = TWorkOutcome::kConverterError;
        error = Utf16ToUtf8(e.message());
    } catch (const std::exception& e) {
        outcome = TWorkOutcome::kConverterError;
        error = e.what();
    }
    if (memory_fd >= 0) ::close(memory_fd);
    return error;
}

[[noreturn]] void WorkerMain(int in, int out, const String& params, const TPoolLimits& limits) {
    g_report_fd = out;
    // Sets the soft and hard limits alike, so the worker cannot raise them again; operator new
    // calls beyond the limit reach NoteOutOfMemory.
    if (limits.memory_limit_bytes > 0 && kAddressSpaceLimitWorks) {
        const rlimit limit{limits.memory_limit_bytes, limits.memory_limit_bytes};
        ::setrlimit(RLIMIT_AS, &limit);
    }
    std::set_new_handler(NoteOutOfMemory);
    ComPtr<IZentrovaX> converter;
    std::string failure;
    try {
        converter = ObtainConverter();
        if (!converter) failure = Utf16ToUtf8(kConverterNotFound);
    } catch (const std::exception& e) {
        failure = e.what();
    }
    // The Ready payload holds 1 or 0 for whether a converter was obtained, then the failure text;
    // without a converter, or when the program cannot be told, the worker exits with status 0, and
    // Retire handles the closed pipe.
    if (!WriteAll(out, Frame(std::string(1, kReady) + (converter ? '\1' : '\0') + failure)) ||
        !converter)
        ::_exit(0);
    for (;;) {
        char size[4];
        // End of file on the order pipe means the program closed it. A frame shorter than 13
        // bytes, or not an Order, also ends the worker, since its fields could not be read.
        if (!ReadExactly(in, size, 4)) ::_exit(0);
        std::string order(GetNumber(std::string_view(size, 4), 0, 4), '\0');
        if (!ReadExactly(in, order.data(), order.size()) || order.size() < 13 ||
            order[0] != kOrder)
            ::_exit(0);
        TWorkOutcome outcome = TWorkOutcome::kConverted;
        const std::string error = ConvertOrder(*converter, params, order, outcome);
        std::string done(1, kDone);
        // The answer echoes the order's job so ReadFrom can match it to the front of the worker's
        // queue: the kind, the 8-byte job, one outcome byte, then the error text.
        PutNumber(done, GetNumber(order, 1, 8), 8);
        done += static_cast<char>(outcome);
        done += error;
        if (!WriteAll(out, Frame(done))) ::_exit(0);
        // After a cancellation or an exhausted memory limit a fresh worker is safer.
        if (outcome == TWorkOutcome::kCancelled || outcome == TWorkOutcome::kMemoryLimit)
            ::_exit(0);
    }
}

std::string SignalText(int signal) {
    // sigabbrev_np gives the name without "SIG", so 11 gives "signal 11 (SIGSEGV)"; for an unknown
    // number it gives null, and the text is just "signal N".
    const char* name = ::sigabbrev_np(signal);
    return "signal " + std::to_string(signal) + (name ? std::string(" (SIG") + name + ")" : "");
}

// Whatever a worker's converter leaves in its temporary folder (the page of a PDF
// conversion, say) goes with the worker, however it ended.
std::string MakeWorkerTemp() {
    // The program's pid goes in the name, since this runs before fork, so SweepDeadWorkerTemps can
    // find folders whose program is gone; an empty result means the worker keeps the inherited
    // TMPDIR.
    std::string pattern = OsPath(TempFolderPath()) + std::string(kWorkerTempPrefix) +
                          std::to_string(::getpid()) + "-XXXXXX";
    return ::mkdtemp(pattern.data()) ? pattern : std::string();
}

void RemoveWorkerTemp(std::string& path) {
    if (path.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
    path.clear();
}

}  // namespace

// The pid is the text up to the first dash (the rest of the name when there is none), limited to
// nine digits so stol cannot overflow; links are skipped and removal errors ignored.
void SweepDeadWorkerTemps() {
    namespace fs = std::filesystem;
    std::error_code error;
    std::vector<fs::path> dead;
    for (const fs::directory_entry& entry : fs::directory_iterator(OsPath(TempFolderPath()), error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(kWorkerTempPrefix, 0) != 0 || entry.is_symlink(error)) continue;
        const std::string owner = name.substr(kWorkerTempPrefix.size(),
                                              name.find('-', kWorkerTempPrefix.size()) -
                                                  kWorkerTempPrefix.size());
        if (owner.empty() || owner.size() > 9 ||
            owner.find_first_not_of("0123456789") != std::string::npos)
            continue;
        if (::kill(static_cast<pid_t>(std::stol(owner)), 0) != 0 && errno == ESRCH)
            dead.push_back(entry.path());
    }
    for (const fs::path& path : dead)
        fs::remove_all(path, error);
}

const char* OutcomeName(TWorkOutcome outcome) {
    switch (outcome) {
        case TWorkOutcome::kConverted: return "converted";
        case TWorkOutcome::kConverterError: return "failed";
        case TWorkOutcome::kCrashed: return "crashed";
        case TWorkOutcome::kTimeLimit: return "time limit";
        case TWorkOutcome::kMemoryLimit: return "memory limit";
        case TWorkOutcome::kCancelled: return "cancelled";
    }
    // Reached only for a value outside the enumeration, such as an outcome byte that ReadFrom cast
    // from a frame.
    return "failed";
}

TWorkerPool::TWorkerPool(String params, TPoolLimits limits)
    : params_(std::move(params)), limits_(limits) {
    // Keeps at least one worker slot, even when zero workers are asked for.
    workers_.resize(std::max(1u, limits_.workers));
}

// Each live worker is killed and waited for, so none is left running or unreaped; then its pipes
// and TMPDIR go.
TWorkerPool::~TWorkerPool() {
    for (Worker& worker : workers_) {
        if (worker.pid > 0) {
            ::kill(worker.pid, SIGKILL);
            ::waitpid(worker.pid, nullptr, 0);
        }
        if (worker.to_worker >= 0) ::close(worker.to_worker);
        if (worker.from_worker >= 0) ::close(worker.from_worker);
        RemoveWorkerTemp(worker.temp);
    }
}

// The pipes are O_CLOEXEC, so any program the converter executes does not inherit them; the worker
// itself keeps them across fork.
bool TWorkerPool::Spawn(Worker& worker) {
    int orders[2], results[2];
    if (::pipe2(orders, O_CLOEXEC) != 0) return false;
    if (::pipe2(results, O_CLOEXEC) != 0) {
        ::close(orders[0]);
        ::close(orders[1]);
        return false;
    }
    const pid_t parent = ::getpid();
    // The folder is made before fork, so the program knows its path and removes it when the worker
    // ends.
    worker.temp = MakeWorkerTemp();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The other workers' pipes stay with the program, or their ends would be held.
        for (Worker& other : workers_) {
            if (other.to_worker >= 0) ::close(other.to_worker);
            if (other.from_worker >= 0) ::close(other.from_worker);
        }
        ::close(orders[1]);
        ::close(results[0]);
        // Resets these signals to their default action in the worker, whatever the program set for
        // them.
        for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGPIPE})
            ::signal(signal, SIG_DFL);
        if (!worker.temp.empty()) ::setenv("TMPDIR", worker.temp.c_str(), 1);
        // A worker never outlives the program: killed with it, like the job's children,
        // and in a process group of its own, so Ctrl-C reaches only the program, which
        // then ends the workers itself.
        if (const TChildProcessJob* job = ChildProcessJob())
            job->PrepareChild(parent);
        else if (::setpgid(0, 0), ::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)
            ::_exit(0);
        WorkerMain(orders[0], results[1], params_, limits_);
    }
    ::close(orders[0]);
    ::close(results[1]);
    // A failed fork leaves the slot as it was, except that its new TMPDIR is removed.
    if (pid < 0) {
        ::close(orders[1]);
        ::close(results[0]);
        RemoveWorkerTemp(worker.temp);
        return false;
    }
    worker.pid = pid;
    worker.to_worker = orders[1];
    worker.from_worker = results[0];
    // inbox and out_of_memory are reset so nothing from the slot's previous worker carries over;
    // Retire has already emptied the queue.
    worker.state = Worker::State::kStarting;
    worker.inbox.clear();
    worker.out_of_memory = false;
    return true;
}

// Spawns every slot, then collects until no worker is still starting; the run goes on with fewer
// workers than asked, and fails only when none became idle.
std::string TWorkerPool::Start() {
    for (Worker& worker : workers_)
        if (!Spawn(worker)) activation_error_ = std::string("Cannot start a worker: ") + std::strerror(errno);
    for (;;) {
        size_t starting = 0, ready = 0;
        for (const Worker& worker : workers_) {
            starting += worker.state == Worker::State::kStarting;
            ready += worker.state == Worker::State::kIdle;
        }
        // activation_error_ holds a reason recorded by a failed spawn, a Ready frame without a
        // converter, or a worker that ended while starting.
        if (starting == 0) return ready > 0 ? std::string() : activation_error_.empty() ? "unknown error" : activation_error_;
        Collect(1000);
    }
}

// How many orders a worker holds at most: the one it converts and the next.
constexpr size_t kQueueDepth = 2;

// Picks the running worker that is not leaving and has the fewest queued orders below kQueueDepth,
// taking the earliest slot on a tie; null when every worker is full, starting, leaving or stopped.
TWorkerPool::Worker* TWorkerPool::RoomyWorker() {
    Worker* best = nullptr;
    for (Worker& worker : workers_) {
        const bool running = worker.state == Worker::State::kIdle || worker.state == Worker::State::kBusy;
        if (running && !worker.leaving && worker.queue.size() < kQueueDepth &&
            (!best || worker.queue.size() < best->queue.size()))
            best = &worker;
    }
    return best;
}

// True only when nothing waits in the backlog and some worker could take another order, so a new
// Submit would be sent at once.
bool TWorkerPool::HasIdleWorker() {
    return backlog_.empty() && RoomyWorker() != nullptr;
}

size_t TWorkerPool::busy() const {
    size_t count = 0;
    for (const Worker& worker : workers_)
        count += !worker.queue.empty();
    return count;
}

size_t TWorkerPool::alive() const {
    size_t count = 0;
    for (const Worker& worker : workers_)
        count += worker.state != Worker::State::kStopped;
    return count;
}

// Encodes the order in the layout ConvertOrder reads and queues it; Feed sends it now if a worker
// has room, or it waits for a later Feed.
void TWorkerPool::Submit(TWorkOrder order) {
    std::string payload(1, kOrder);
    PutNumber(payload, order.job, 8);
    PutNumber(payload, order.source_file.size(), 4);
    payload += order.source_file;
    PutNumber(payload, order.dest.size(), 4);
    payload += order.dest;
    PutNumber(payload, order.store_item, 4);
    payload += order.bytes;
    backlog_.emplace_back(order.job, Frame(payload));
    Feed();
}

// Hands waiting orders (new ones, and those a lost worker had not begun) to workers with room.
void TWorkerPool::Feed() {
    while (!backlog_.empty()) {
        Worker* worker = RoomyWorker();
        if (!worker) return;
        // The deadline starts only when an order lands in an empty queue, as the one converted
        // next; an order queued behind gets its own when the answer before it arrives (see
        // ReadFrom).
        if (worker->queue.empty())
            worker->deadline = Clock::now() + std::chrono::milliseconds(limits_.time_limit_ms);
        worker->queue.push_back(std::move(backlog_.front()));
        backlog_.pop_front();
        worker->state = Worker::State::kBusy;
        // A worker that died before taking the order shows as a closed pipe in Collect.
        WriteAll(worker->to_worker, worker->queue.back().second);
    }
}

// Used when a worker ended without answering. A memory note before the end makes it a memory-limit
// result, with a limit of 268435456 bytes reported as 256 MB; otherwise the wait status tells a
// signal from an exit.
std::string TWorkerPool::DeathReason(Worker& worker, int status, TWorkOutcome& outcome) const {
    if (worker.out_of_memory) {
        outcome = TWorkOutcome::kMemoryLimit;
        return "The worker ran out of its memory limit of " +
               std::to_string(limits_.memory_limit_bytes >> 20) + " MB";
    }
    outcome = TWorkOutcome::kCrashed;
    if (WIFSIGNALED(status))
        return "The worker converting it crashed: " + SignalText(WTERMSIG(status));
    return "The worker converting it ended unexpectedly (exit status " +
           std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ")";
}

// Ends a worker (killing it if it still runs), reports its message, and starts a fresh
// one in its place unless workers keep failing to start.
void TWorkerPool::Retire(Worker& worker, TWorkOutcome outcome, const std::string& reason,
                         std::vector<TWorkResult>& results) {
    // Only time-limit and cancel retirements kill; in the other cases the result pipe has closed,
    // so waitpid reaps the worker and gives the status DeathReason reads.
    int status = 0;
    if (outcome == TWorkOutcome::kTimeLimit || outcome == TWorkOutcome::kCancelled)
        ::kill(worker.pid, SIGKILL);
    ::waitpid(worker.pid, &status, 0);
    ::close(worker.to_worker);
    ::close(worker.from_worker);
    worker.to_worker = worker.from_worker = -1;
    worker.pid = -1;
    RemoveWorkerTemp(worker.temp);
    const Worker::State was = worker.state;
    worker.state = Worker::State::kStopped;
    // The first order is the one the worker was converting, unless it left on its own
    // after its last answer; the orders behind it were never begun and go to others.
    if (!worker.queue.empty() && !worker.leaving) {
        TWorkResult result{worker.queue.front().first, outcome, reason};
        // An empty reason means the worker ended on its own, so its exit status or memory note
        // supplies the text and the outcome.
        if (reason.empty()) result.error = DeathReason(worker, status, result.outcome);
        results.push_back(std::move(result));
        worker.queue.pop_front();
    }
    // Orders are taken from the back and pushed to the front of the backlog, so the unbegun orders
    // keep their order and go out before newer ones.
    while (!worker.queue.empty()) {
        if (outcome == TWorkOutcome::kCancelled || cancel_requested_)
            results.push_back({worker.queue.back().first, TWorkOutcome::kCancelled,
                               "The run was cancelled before it finished"});
        else
            backlog_.push_front(std::move(worker.queue.back()));
        worker.queue.pop_back();
    }
    worker.leaving = false;
    // A worker that ended before its Ready frame counts as a start failure; the count never goes
    // down, so after three the slot stays stopped.
    if (was == Worker::State::kStarting) {
        ++worker.start_failures;
        if (activation_error_.empty())
            activation_error_ = "A worker ended while starting (" +
                                (WIFSIGNALED(status) ? SignalText(WTERMSIG(status))
                                                     : "exit status " + std::to_string(WEXITSTATUS(status))) +
                                ")";
    }
    // No replacement after a cancellation; if Spawn fails here, the slot stays stopped and alive()
    // counts one fewer.
    if (outcome != TWorkOutcome::kCancelled && !cancel_requested_ && worker.start_failures < 3)
        Spawn(worker);
}

// One read of up to 64 KiB each time poll reports the pipe; whole frames in inbox are handled, and
// a partial one waits for the next read.
void TWorkerPool::ReadFrom(Worker& worker, std::vector<TWorkResult>& results) {
    char buffer[65536];
    const ssize_t n = ::read(worker.from_worker, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    // End of file or a read error means the worker is gone; kCrashed with no reason lets
    // DeathReason work out the cause.
    if (n <= 0) {
        Retire(worker, TWorkOutcome::kCrashed, {}, results);
        return;
    }
    worker.inbox.append(buffer, static_cast<size_t>(n));
    std::string frame;
    while (TakeFrame(worker.inbox, frame)) {
        if (frame.empty()) continue;
        if (frame[0] == kOutOfMemory) {
            worker.out_of_memory = true;
        } else if (frame[0] == kReady && frame.size() >= 2) {
            if (frame[1] == '\1') {
                worker.state = Worker::State::kIdle;
            } else {
                if (activation_error_.empty()) activation_error_ = frame.substr(2);
                worker.start_failures = 3;  // the same converter would fail again
            }
        } else if (frame[0] == kDone && frame.size() >= 10 && !worker.queue.empty() &&
                   worker.queue.front().first == GetNumber(frame, 1, 8)) {
            TWorkResult result{GetNumber(frame, 1, 8), static_cast<TWorkOutcome>(frame[9]),
                               frame.substr(10)};
            if (result.outcome == TWorkOutcome::kCancelled) cancel_requested_ = true;
            // After these the worker ends itself (see WorkerMain).
            if (result.outcome == TWorkOutcome::kCancelled ||
                result.outcome == TWorkOutcome::kMemoryLimit)
                worker.leaving = true;
            results.push_back(std::move(result));
            worker.queue.pop_front();
            worker.out_of_memory = false;
            // Each answer restarts the clock for the next queued order, which the worker begins at
            // once.
            worker.deadline = Clock::now() + std::chrono::milliseconds(limits_.time_limit_ms);
            if (worker.queue.empty()) worker.state = Worker::State::kIdle;
        }
    }
}

// Waits at most timeout_ms, shortened to the nearest deadline of a busy worker, so a time limit is
// enforced even when no worker answers; wake_fd, when given, only ends the wait early and is never
// read here.
std::vector<TWorkResult> TWorkerPool::Collect(int timeout_ms, int wake_fd) {
    std::vector<TWorkResult> results;
    Feed();
    std::vector<pollfd> fds;
    std::vector<Worker*> owners;
    auto wait = std::chrono::milliseconds(timeout_ms);
    const auto now = Clock::now();
    for (Worker& worker : workers_) {
        if (worker.state == Worker::State::kStopped) continue;
        fds.push_back({worker.from_worker, POLLIN, 0});
        owners.push_back(&worker);
        if (!worker.queue.empty() && limits_.time_limit_ms > 0)
            wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::max(worker.deadline - now, Clock::duration::zero())));
    }
    if (wake_fd >= 0) fds.push_back({wake_fd, POLLIN, 0});
    const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(wait.count()));
    // Only worker entries are checked, since the wake_fd entry comes after them; a poll error
    // skips the reads but still checks the deadlines.
    for (size_t i = 0; ready > 0 && i < owners.size(); ++i)
        if (fds[i].revents != 0) ReadFrom(*owners[i], results);
    // A worker whose current order is past its deadline is killed and reported; a leaving worker
    // is skipped because its last answer is already in.
    if (limits_.time_limit_ms > 0) {
        for (Worker& worker : workers_) {
            if (worker.queue.empty() || worker.leaving || Clock::now() < worker.deadline) continue;
            char seconds[32];
            // %g gives "2.5" for 2500 ms and "30" for 30000 ms.
            std::snprintf(seconds, sizeof seconds, "%g", limits_.time_limit_ms / 1000.0);
            Retire(worker, TWorkOutcome::kTimeLimit,
                   std::string("The message took longer than the time limit of ") + seconds + " s",
                   results);
        }
    }
    // A second Feed sends the orders of workers retired in this call, now back in the backlog, to
    // the workers that remain.
    Feed();
    return results;
}

// cancel_requested_ is set first, so each Retire reports queued orders as cancelled instead of
// requeueing them and starts no replacement; the backlog is then reported and cleared.
std::vector<TWorkResult> TWorkerPool::CancelAll() {
    cancel_requested_ = true;
    std::vector<TWorkResult> results;
    for (Worker& worker : workers_)
        if (worker.state != Worker::State::kStopped)
            Retire(worker, TWorkOutcome::kCancelled, "The run was cancelled before it finished", results);
    for (auto& [job, frame] : backlog_)
        results.push_back({job, TWorkOutcome::kCancelled, "The run was cancelled before it finished"});
    backlog_.clear();
    return results;
}

}  // namespace tolvrek
