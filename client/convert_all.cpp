/*
 * Converts every message of a mail source into its own file in a destination folder through a pool
 * of workers. ParseOptions turns the arguments into options. TConvertAllRun::Run then checks the
 * source and destination, reads messages one at a time, hands each message of this shard's share
 * to an idle worker, and collects results. It stops when the source is exhausted and nothing is
 * pending, or when a signal, a cancellation or the loss of every worker ends it. Each result is
 * committed into the folder, written to the manifest and counted in the summary, whose verdict
 * becomes the exit status.
 */
#include "client/convert_all.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <regex>
#include <sstream>
#include <thread>

#include "client/combine_pdf.h"
#include "client/command_line.h"
#include "client/convert_all_output.h"
#include "client/convert_all_pool.h"
#include "client/convert_all_report.h"
#include "client/convert_all_sources.h"
#include "platform/sys/errors.h"

namespace tolvrek {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Lowers ASCII letters only; every other byte, including parts of UTF-8 sequences, is left as it
// is.
std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// ---- options ---------------------------------------------------------------------------

struct TConvertAllOptions {
    std::string source, dest;
    String params = u"-c html";
    std::string extension;
    std::string manifest;
    bool resume = false;
    std::uint64_t shard = 1, shards = 1;  // this run converts the messages whose index
                                          // modulo shards is shard - 1
    TPoolLimits limits;
};

// Accepts 1 to 12 ASCII digits with a value from 1 to max; empty text, zero, signs and spaces
// fail. Twelve digits stay far below the 64-bit limit, so stoull cannot overflow.
bool ParseCount(const String& text, std::uint64_t& value, std::uint64_t max) {
    const std::string digits = Utf16ToUtf8(text);
    if (digits.empty() || digits.size() > 12 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    value = std::stoull(digits);
    return value > 0 && value <= max;
}

// Options start with "--" and may stand anywhere; the rest is SOURCE DESTFOLDER
// [PARAMS...]. Returns the usage error, or empty.
std::string ParseOptions(const std::vector<String>& args, TConvertAllOptions& o) {
    std::vector<String> rest;
    // The defaults are set before the loop so that options can override them: one worker per
    // hardware thread, and one when the count is unknown (hardware_concurrency returns 0), 300 s
    // per message, and 2048 MiB.
    o.limits.workers = std::max(1u, std::thread::hardware_concurrency());
    o.limits.time_limit_ms = 300000;
    o.limits.memory_limit_bytes = 2048ull << 20;
    for (size_t i = 0; i < args.size(); ++i) {
        const String& a = args[i];
        // An option that expects a value but comes last falls through to the starts_with branch,
        // so a trailing "--manifest" is reported as an unknown option.
        const bool has_value = i + 1 < args.size();
        std::uint64_t n = 0;
        if (a == u"--resume") {
            o.resume = true;
        } else if (a == u"--manifest" && has_value) {
            o.manifest = OsPath(args[++i]);
        } else if (a == u"--shard" && has_value) {
            const String value = args[++i];
            const size_t slash = value.find(u'/');
            // "3/8" gives shard 3 of 8; "0/8", "9/8" and "3" are rejected.
            if (slash == String::npos || !ParseCount(value.substr(0, slash), o.shard, 1u << 20) ||
                !ParseCount(value.substr(slash + 1), o.shards, 1u << 20) || o.shard > o.shards)
                return "--shard takes I/N with 1 <= I <= N";
        } else if (a == u"--time-limit" && has_value) {
            if (!ParseCount(args[++i], n, 86400)) return "--time-limit takes whole seconds";
            // The limit is at most 86400 s, so the milliseconds (86,400,000) fit in an int.
            o.limits.time_limit_ms = static_cast<int>(n * 1000);
        } else if (a == u"--memory-limit" && has_value) {
            if (!ParseCount(args[++i], n, 1u << 30)) return "--memory-limit takes megabytes";
            // Converts megabytes to bytes by a 20-bit shift: 1024 becomes 1,073,741,824.
            o.limits.memory_limit_bytes = n << 20;
        } else if (a == u"--workers" && has_value) {
            if (!ParseCount(args[++i], n, 1024)) return "--workers takes a count";
            o.limits.workers = static_cast<unsigned>(n);
        } else if (a.starts_with(u"--")) {
            return "unknown option " + Utf16ToUtf8(a);
        } else {
            rest.push_back(a);
        }
    }
    if (rest.size() < 2) return "SOURCE and DESTFOLDER are needed";
    if (o.resume && o.manifest.empty()) return "--resume needs --manifest FILE";
    o.source = OsPath(rest[0]);
    o.dest = OsPath(rest[1]);
    // PARAMS may come as one argument or as several ("-c" "txt").
    if (rest.size() > 2) o.params = rest[2];
    for (size_t i = 3; i < rest.size(); ++i)
        o.params += u" " + rest[i];
    // The extension is derived after PARAMS are joined, so "-c" "txt" given as two arguments still
    // yields txt.
    o.extension = OutputExtension(Utf16ToUtf8(o.params));
    return {};
}

// ---- signals: SIGTERM, SIGINT and SIGHUP end a run cleanly ------------------------------

int g_signal_pipe[2] = {-1, -1};
volatile sig_atomic_t g_signal = 0;

void OnStopSignal(int signal) {
    // Does only async-signal-safe work: it stores the number and writes one byte so that a wait on
    // the pipe's read end wakes at once. The pipe is non-blocking, so when it is full the byte is
    // dropped and the handler does not hang.
    g_signal = signal;
    const char byte = 1;
    [[maybe_unused]] ssize_t ignored = ::write(g_signal_pipe[1], &byte, 1);
}

class TStopSignals {
  public:
    TStopSignals() {
        g_signal = 0;
        // If the pipe cannot be made, no handler is installed and fd() stays -1.
        if (::pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
        struct sigaction action {};
        action.sa_handler = OnStopSignal;
        sigemptyset(&action.sa_mask);
        for (size_t i = 0; i < 3; ++i)
            ::sigaction(kSignals[i], &action, &saved_[i]);
        struct sigaction ignore {};
        // SIGPIPE is ignored during the run, so a write to a closed pipe or socket returns an
        // error instead of ending the process.
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGPIPE, &ignore, &saved_pipe_);
    }
    // Restores the previous actions before closing the pipe, so a late signal no longer writes to
    // a closed descriptor.
    ~TStopSignals() {
        for (size_t i = 0; i < 3; ++i)
            ::sigaction(kSignals[i], &saved_[i], nullptr);
        ::sigaction(SIGPIPE, &saved_pipe_, nullptr);
        for (int& fd : g_signal_pipe) {
            if (fd >= 0) ::close(fd);
            fd = -1;
        }
    }
    int fd() const { return g_signal_pipe[0]; }
    int received() const { return g_signal; }

  private:
    static constexpr int kSignals[3] = {SIGTERM, SIGINT, SIGHUP};
    struct sigaction saved_[3]{};
    struct sigaction saved_pipe_ {};
};

// ---- the run ---------------------------------------------------------------------------

// A message handed to a worker, until its result comes back.
struct TPending {
    TMailItem item;  // without its bytes
    TMailHeaders headers;
};

class TConvertAllRun {
  public:
    TConvertAllRun(TConvertAllOptions options, std::ostream& out, std::ostream& err)
        : o_(std::move(options)),
          out_(out),
          err_(err),
          pool_(o_.params, o_.limits),
          progress_(err) {}

    int Run();

  private:
    int Prepare();
    bool NextWanted(TMailItem& item);
    bool AlreadyDone(const TMailItem& item);
    void Dispatch(TMailItem item);
    void Finish(const TWorkResult& result);
    void Record(TMessageRecord record, const std::string& label);
    TMessageRecord RecordOf(const TMailItem& item, const TMailHeaders& headers) const;
    void Cancel(const std::string& why);

    TConvertAllOptions o_;
    std::ostream& out_;
    std::ostream& err_;
    std::unique_ptr<IMailSource> source_;
    TOutputFolder output_;
    TManifest manifest_;
    // Messages that an earlier run recorded as converted, keyed by source path and message index;
    // filled only with --resume.
    std::map<std::pair<std::string, std::uint64_t>, TMessageRecord> done_;
    TWorkerPool pool_;
    TProgress progress_;
    TRunSummary summary_;
    // Jobs handed to workers and not yet finished, keyed by job number; the main loop keeps going
    // while any remain.
    std::map<std::uint64_t, TPending> pending_;
    // Job numbers start at 1 and grow with each dispatch. seen_ counts every message read, inside
    // and outside this shard.
    std::uint64_t next_job_ = 1, seen_ = 0;
    bool source_ended_ = false, cancelled_ = false;
};

// Checks the source and the destination and opens the manifest: 0 when the run can go.
int TConvertAllRun::Prepare() {
    std::string error;
    source_ = OpenMailSource(o_.source, error);
    if (!source_) {
        err_ << error << std::endl;
        return kExitConverterProblem;
    }
    std::error_code failure;
    fs::create_directories(o_.dest, failure);
    // The directory test decides, not the creation result, so a folder that already exists passes.
    if (!fs::is_directory(o_.dest)) {
        err_ << "Cannot use the destination folder " << o_.dest << ": "
             << (failure ? failure.message() : "not a folder") << std::endl;
        return kExitConverterProblem;
    }
    SweepDeadWorkFolders(o_.dest);
    SweepDeadWorkerTemps();
    if (std::string reason = output_.Open(o_.dest); !reason.empty()) {
        err_ << "Cannot use the destination folder " << o_.dest << ": " << reason << std::endl;
        return kExitConverterProblem;
    }
    // The earlier records are read before the manifest is opened for writing.
    if (o_.resume) done_ = TManifest::ReadDone(o_.manifest);
    if (!o_.manifest.empty()) {
        if (std::string reason = manifest_.Open(o_.manifest); !reason.empty()) {
            err_ << "Cannot write the manifest " << o_.manifest << ": " << reason << std::endl;
            return kExitConverterProblem;
        }
    }
    return 0;
}

// The next message of this run's share; false at the end of the source.
bool TConvertAllRun::NextWanted(TMailItem& item) {
    while (!source_ended_) {
        if (!source_->Next(item)) {
            source_ended_ = true;
            // A source error becomes a note in the summary; messages read before the error are
            // still converted.
            if (!source_->error().empty()) summary_.SetNotes({source_->error()});
            return false;
        }
        ++seen_;
        // With shards 3, shard 2 takes the messages whose index is 1, 4, 7 and so on.
        if (item.index % o_.shards == o_.shard - 1) return true;
    }
    return false;
}

TMessageRecord TConvertAllRun::RecordOf(const TMailItem& item, const TMailHeaders& headers) const {
    TMessageRecord record;
    record.source = o_.source;
    record.folder = item.folder;
    record.index = item.index;
    record.position = item.position;
    record.message_id = headers.message_id;
    record.date = headers.date;
    record.from = headers.from;
    record.subject = headers.subject;
    return record;
}

// --resume: a message recorded as converted whose output is still there, whole.
bool TConvertAllRun::AlreadyDone(const TMailItem& item) {
    const auto found = done_.find({o_.source, item.index});
    if (found == done_.end()) return false;
    struct stat info {};
    // lstat is used, so a symlink does not count. The output counts as done only when it is a
    // regular file whose size equals the recorded byte count; otherwise the message is converted
    // again.
    return ::lstat(found->second.output.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           static_cast<std::uint64_t>(info.st_size) == found->second.bytes;
}

void TConvertAllRun::Dispatch(TMailItem item) {
    // Headers are taken before the bytes move into the order, because the record needs them when
    // the result comes back.
    const TMailHeaders headers = HeadersOf(item);
    if (AlreadyDone(item)) {
        summary_.Skipped();
        return;
    }
    // A message the source could not read is recorded as failed without reaching a worker.
    if (!item.error.empty()) {
        TMessageRecord record = RecordOf(item, headers);
        record.status = "failed";
        record.error = item.error;
        Record(std::move(record), item.label);
        return;
    }
    const std::uint64_t job = next_job_++;
    TWorkOrder order{job, item.file, std::move(item.bytes), output_.WorkFile(job, o_.extension),
                     item.store_item};
    // Clearing the moved-from buffer makes sure the pending entry holds no message bytes.
    item.bytes.clear();
    pending_[job] = TPending{std::move(item), headers};
    pool_.Submit(std::move(order));
}

void TConvertAllRun::Record(TMessageRecord record, const std::string& label) {
    // Only "converted" counts as success. Any other status is a failure, described by its error
    // or, when the error is empty, by the status itself.
    if (record.status == "converted")
        summary_.Converted();
    else
        summary_.Failed(label, record.error.empty() ? record.status : record.error);
    manifest_.Write(record);
}

void TConvertAllRun::Finish(const TWorkResult& result) {
    const auto found = pending_.find(result.job);
    // A result for a job that is not pending, such as one already finished, is ignored.
    if (found == pending_.end()) return;
    TPending pending = std::move(found->second);
    pending_.erase(found);
    TMessageRecord record = RecordOf(pending.item, pending.headers);
    const std::string work = output_.WorkFile(result.job, o_.extension);
    if (result.outcome == TWorkOutcome::kConverted) {
        struct stat info {};
        // The work file is hashed and measured before Commit, so the recorded digest and size
        // describe the converted bytes. A missing file or an empty hash turns the reported success
        // into a failure.
        record.sha256 = FileSha256(work);
        if (::lstat(work.c_str(), &info) == 0 && !record.sha256.empty()) {
            record.bytes = static_cast<std::uint64_t>(info.st_size);
            std::string error;
            record.output =
                output_.Commit(work, pending.item.folder,
                               StableStem(pending.item.position, pending.headers.subject),
                               o_.extension, error, [&](const std::string& path) {
                                   // Commit passes the chosen path here; a record with status
                                   // "committing" is written before the final record for this
                                   // message.
                                   TMessageRecord intent = record;
                                   intent.output = path;
                                   intent.status = "committing";
                                   manifest_.Write(intent);
                               });
            record.status = record.output.empty() ? "failed" : "converted";
            record.error = error;
        } else {
            record.status = "failed";
            record.error = "The converter reported success but wrote no output";
        }
    } else {
        record.status = OutcomeName(result.outcome);
        // A message held in memory is named as the summary names it.
        record.error = std::regex_replace(result.error, std::regex("/proc/self/fd/[0-9]+"),
                                          pending.item.label);
    }
    // The work file is discarded on every path, whether committed or not.
    output_.Discard(result.job, o_.extension);
    Record(std::move(record), pending.item.label);
}

void TConvertAllRun::Cancel(const std::string& why) {
    // Runs only once; a later signal or pool cancellation does nothing.
    if (cancelled_) return;
    cancelled_ = true;
    summary_.Cancelled(why);
    // Results of the jobs stopped by the cancel are finished like any other, so they get manifest
    // records too.
    for (const TWorkResult& result : pool_.CancelAll())
        Finish(result);
}

int TConvertAllRun::Run() {
    if (const int status = Prepare(); status != 0) return status;
    TMailItem first;
    const bool any = NextWanted(first);
    // An empty source is an error. A source whose messages all belong to other shards is not: it
    // starts no pool and prints an empty summary.
    if (!any && seen_ == 0) {
        out_ << "No messages found in " << o_.source
             << (fs::is_directory(o_.source) ? " (no .eml, .msg or .emlx files)" : "") << std::endl;
        return kExitConverterProblem;
    }
    TStopSignals signals;
    const auto started = Clock::now();
    if (any) {
        // The pool starts only when there is a message to convert.
        if (std::string error = pool_.Start(); !error.empty()) {
            err_ << "No converter could be activated: " << error << std::endl;
            return kExitActivationError;
        }
        Dispatch(std::move(first));
    }
    while (!cancelled_ && (!source_ended_ || !pending_.empty())) {
        // Fills every idle worker before waiting; reading stops once a cancellation is requested.
        while (!source_ended_ && pool_.HasIdleWorker() && !pool_.cancel_requested()) {
            TMailItem item;
            if (NextWanted(item)) Dispatch(std::move(item));
        }
        // Waits up to 250 ms, or less if a signal writes to the pipe, so signals and progress are
        // checked between waits.
        for (const TWorkResult& result : pool_.Collect(250, signals.fd()))
            Finish(result);
        // A signal is checked first and named by its abbreviation, so SIGTERM gives "stopped by
        // SIGTERM". A pool cancellation comes next, and the loss of every worker last.
        if (signals.received())
            Cancel(std::string("stopped by ") + "SIG" + ::sigabbrev_np(signals.received()));
        else if (pool_.cancel_requested())
            Cancel("a conversion was cancelled");
        else if (pool_.alive() == 0)
            Cancel("no worker could be started again");
        progress_.Show(summary_.total(), seen_, source_ended_);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    summary_.Print(out_, o_.dest, seconds, o_.limits.workers);
    return summary_.all_good() ? kExitComplete : kExitConverterProblem;
}

}  // namespace

std::vector<std::string> SplitMbox(std::string_view bytes) {
    // The bytes are copied into a stream and returned as one string per message, in file order.
    std::istringstream in{std::string(bytes)};
    TMboxReader reader(in);
    std::vector<std::string> messages;
    for (std::string message; reader.Next(message);)
        messages.push_back(message);
    return messages;
}

std::string OutputExtension(std::string_view params) {
    std::vector<std::string> words;
    std::istringstream in{std::string(params)};
    for (std::string word; in >> word;) {
        // Quote marks are dropped, so "-c "pdf"" gives pdf; quoted text is still split at spaces.
        word.erase(std::remove(word.begin(), word.end(), '"'), word.end());
        words.push_back(word);
    }
    std::string format = "html";
    // The last "-c" followed by a word wins, compared without case: "-C PDF -c txt" gives txt.
    for (size_t i = 0; i + 1 < words.size(); ++i)
        if (Lower(words[i]) == "-c") format = Lower(words[i + 1]);
    // An empty format, or one with any character outside a–z and 0–9, gets the extension "out":
    // "x/y" gives out.
    const bool plain = !format.empty() && std::all_of(format.begin(), format.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    });
    return plain ? format : "out";
}

int RunConvertAllCommand(const std::vector<String>& args, std::ostream& out, std::ostream& err) {
    // The combined PDF form is tried first and returns its own status; otherwise the arguments are
    // parsed for a plain run.
    if (std::optional<int> combined = RunCombinedConvertAll(args, out, err)) return *combined;
    TConvertAllOptions options;
    if (const std::string problem = ParseOptions(args, options); !problem.empty()) {
        err << "--convert-all: " << problem << std::endl;
        PrintUsage(err);
        return kExitUsage;
    }
    try {
        TConvertAllRun run(std::move(options), out, err);
        return run.Run();
    } catch (const EAbort&) {
        out << "The run was cancelled." << std::endl;
        return kExitConverterProblem;
    }
}

}  // namespace tolvrek
