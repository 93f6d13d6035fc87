#include "client/convert_all.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <ostream>
#include <set>
#include <sstream>
#include <thread>

#include "client/command_line.h"
#include "client/form_controller.h"
#include "platform/sys/errors.h"
#include "util/file_util.h"

namespace tolvrek {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Job {
    std::string source;  // the file the converter reads
    std::string label;   // how the summary names the message
    std::string dest;
    std::string error;  // empty once converted
    bool done = false;
};

std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool IsMailFile(const fs::path& path) {
    const std::string extension = Lower(path.extension().string());
    return extension == ".eml" || extension == ".msg";
}

// A name not yet taken in the folder nor by this run: "a.html", "a (2).html", ...
std::string UniqueName(const fs::path& folder, const std::string& stem,
                       const std::string& extension, std::set<std::string>& taken) {
    for (int n = 1;; ++n) {
        std::string name = stem + (n == 1 ? "" : " (" + std::to_string(n) + ")") + "." + extension;
        std::error_code ignored;
        if (taken.count(Lower(name)) || fs::exists(folder / name, ignored)) continue;
        taken.insert(Lower(name));
        return name;
    }
}

std::string FormatDuration(double seconds) {
    const long total = static_cast<long>(seconds + 0.5);
    char buffer[32];
    if (total >= 3600)
        std::snprintf(buffer, sizeof buffer, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60,
                      total % 60);
    else
        std::snprintf(buffer, sizeof buffer, "%ld:%02ld", total / 60, total % 60);
    return buffer;
}

std::string ErrorTextOf(IZentrovaX& converter) {
    Bstr text;
    OleCheck(converter.ErrorText(text.out()));
    return Utf16ToUtf8(text.str());
}

// The work shared by the worker threads: each takes the next message until none is
// left. A COM object is called only on the thread that created it, so every worker
// activates a converter object of its own.
class ConvertAllRun {
  public:
    ConvertAllRun(std::vector<Job>& jobs, String params, size_t workers)
        : jobs_(jobs), params_(std::move(params)), running_(workers) {}

    void Work() {
        struct Leaving {
            std::atomic<size_t>& running;
            ~Leaving() { running.fetch_sub(1); }
        } leaving{running_};
        ComPtr<IZentrovaX> converter;
        try {
            // Loading and reading the libraries is done one thread at a time.
            std::lock_guard lock(activation_mutex_);
            converter = ObtainConverter();
            if (!converter) NoteActivationFailure(Utf16ToUtf8(kConverterNotFound));
        } catch (const EAbort&) {
            throw;
        } catch (const std::exception& e) {
            NoteActivationFailure(e.what());
        }
        if (!converter) return;
        for (;;) {
            const size_t index = next_.fetch_add(1);
            if (index >= jobs_.size()) return;
            Job& job = jobs_[index];
            job.error = ConvertOne(*converter, job);
            job.done = true;
            finished_.fetch_add(1);
        }
    }

    size_t finished() const { return finished_.load(); }
    size_t running() const { return running_.load(); }
    std::string activation_error() const {
        std::lock_guard lock(activation_mutex_);
        return activation_error_;
    }

  private:
    std::string ConvertOne(IZentrovaX& converter, const Job& job) {
        try {
            const Bstr source(FromOsPath(job.source));
            const Bstr dest(FromOsPath(job.dest));
            const Bstr params(params_);
            OleCheck(converter.Convert(source.get(), dest.get(), params.get()));
            return ErrorTextOf(converter);
        } catch (const EAbort&) {
            throw;
        } catch (const Exception& e) {
            return Utf16ToUtf8(e.message());
        } catch (const std::exception& e) {
            return e.what();
        }
    }

    void NoteActivationFailure(const std::string& text) {
        if (activation_error_.empty()) activation_error_ = text.empty() ? "unknown error" : text;
    }

    std::vector<Job>& jobs_;
    const String params_;
    std::atomic<size_t> next_{0};
    std::atomic<size_t> finished_{0};
    std::atomic<size_t> running_;
    mutable std::mutex activation_mutex_;
    std::string activation_error_;
};

// ReadFile and WriteFile leave the system's reason for a failure in errno.
bool ReadFile(const fs::path& path, std::string& bytes) {
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    bytes = buffer.str();
    return !in.bad();
}

bool WriteFile(const fs::path& path, std::string_view bytes) {
    errno = 0;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    return static_cast<bool>(out);
}

// The system's text for an error number; a failure that set none is still named.
std::string ReasonText(int error) {
    return error != 0 ? std::strerror(error) : "unknown system error";
}

// A private folder for the messages cut out of an mbox file, removed at the end.
class TempFolder {
  public:
    TempFolder() {
        std::string pattern = OsPath(TempFolderPath()) + "tolvrek-mbox-XXXXXX";
        if (::mkdtemp(pattern.data()))
            path_ = pattern;
        else
            error_ = errno;
    }
    ~TempFolder() {
        std::error_code ignored;
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }
    // The system's reason when the folder could not be made.
    std::string Reason() const { return ReasonText(error_); }

  private:
    fs::path path_;
    int error_ = 0;
};

}  // namespace

std::vector<std::string> SplitMbox(std::string_view bytes) {
    std::vector<std::string> messages;
    std::string* current = nullptr;
    size_t start = 0;
    while (start < bytes.size()) {
        size_t end = bytes.find('\n', start);
        const size_t next = end == std::string_view::npos ? bytes.size() : end + 1;
        std::string_view line = bytes.substr(start, next - start);
        start = next;
        if (line.substr(0, 5) == "From ") {
            // The blank line that separates messages belongs to neither.
            if (current) {
                if (current->size() >= 2 && current->compare(current->size() - 2, 2, "\n\n") == 0)
                    current->pop_back();
                else if (current->size() >= 4 &&
                         current->compare(current->size() - 4, 4, "\r\n\r\n") == 0)
                    current->resize(current->size() - 2);
            }
            current = &messages.emplace_back();
            continue;
        }
        if (!current) continue;
        size_t quotes = 0;
        while (quotes < line.size() && line[quotes] == '>')
            ++quotes;
        if (quotes > 0 && line.substr(quotes, 5) == "From ") line.remove_prefix(1);
        current->append(line);
    }
    return messages;
}

std::string ReadableFileName(std::string_view text) {
    std::string out;
    for (char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        const bool refused =
            u < 32 || u == 127 || std::string_view("/\\:*?\"<>|").find(c) != std::string_view::npos;
        out += refused ? '_' : c;
    }
    if (out.size() > 100) {
        size_t cut = 100;
        // Never split a UTF-8 sequence.
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80)
            --cut;
        out.resize(cut);
    }
    const size_t first = out.find_first_not_of(" .");
    if (first == std::string::npos) return "message";
    out.erase(0, first);
    out.erase(out.find_last_not_of(" .") + 1);
    return out;
}

std::string OutputExtension(std::string_view params) {
    std::vector<std::string> words;
    std::istringstream in{std::string(params)};
    for (std::string word; in >> word;) {
        word.erase(std::remove(word.begin(), word.end(), '"'), word.end());
        words.push_back(word);
    }
    std::string format = "html";
    for (size_t i = 0; i + 1 < words.size(); ++i)
        if (Lower(words[i]) == "-c") format = Lower(words[i + 1]);
    const bool plain = !format.empty() && std::all_of(format.begin(), format.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    });
    return plain ? format : "out";
}

int RunConvertAllCommand(const std::vector<String>& args, std::ostream& out, std::ostream& err) {
    if (args.size() < 2) {
        PrintUsage(err);
        return kExitUsage;
    }
    const fs::path source = OsPath(args[0]);
    const fs::path dest_folder = OsPath(args[1]);
    // PARAMS may come as one argument or as several ("-c" "txt").
    String params = args.size() > 2 ? args[2] : String(u"-c html");
    for (size_t i = 3; i < args.size(); ++i)
        params += u" " + args[i];
    const std::string extension = OutputExtension(Utf16ToUtf8(params));

    std::error_code error;
    const fs::file_status status = fs::status(source, error);
    if (!fs::exists(status)) {
        err << "The source does not exist: " << source.string() << std::endl;
        return kExitConverterProblem;
    }
    fs::create_directories(dest_folder, error);
    if (!fs::is_directory(dest_folder)) {
        err << "Cannot use the destination folder " << dest_folder.string() << ": "
            << (error ? error.message() : "not a folder") << std::endl;
        return kExitConverterProblem;
    }

    std::vector<Job> jobs;
    std::set<std::string> taken;
    TempFolder temp;
    // A single message file is a folder of one.
    if (fs::is_directory(status) || IsMailFile(source)) {
        std::vector<fs::path> files;
        if (!fs::is_directory(status)) {
            files.push_back(source);
        } else {
            for (const fs::directory_entry& entry : fs::directory_iterator(source, error))
                if (entry.is_regular_file() && IsMailFile(entry.path()))
                    files.push_back(entry.path());
        }
        std::sort(files.begin(), files.end());
        for (const fs::path& file : files) {
            Job job;
            job.source = file.string();
            job.label = file.string();
            job.dest =
                (dest_folder /
                 UniqueName(dest_folder, ReadableFileName(file.stem().string()), extension, taken))
                    .string();
            jobs.push_back(std::move(job));
        }
    } else {
        std::string bytes;
        if (!ReadFile(source, bytes)) {
            err << "Cannot read the mbox file " << source.string() << ": " << ReasonText(errno)
                << std::endl;
            return kExitConverterProblem;
        }
        const std::vector<std::string> messages = SplitMbox(bytes);
        if (!messages.empty() && temp.path().empty()) {
            err << "Cannot create a temporary folder for the messages of " << source.string()
                << ": " << temp.Reason() << std::endl;
            return kExitConverterProblem;
        }
        const std::string stem = ReadableFileName(source.stem().string());
        for (size_t i = 0; i < messages.size(); ++i) {
            char number[16];
            std::snprintf(number, sizeof number, "%04zu", i + 1);
            Job job;
            job.source = (temp.path() / (std::string(number) + ".eml")).string();
            job.label = source.string() + " message " + std::to_string(i + 1);
            if (!WriteFile(job.source, messages[i]))
                job.error = "Cannot write a temporary copy of the message: " + ReasonText(errno);
            job.dest =
                (dest_folder / UniqueName(dest_folder, stem + "-" + number, extension, taken))
                    .string();
            jobs.push_back(std::move(job));
        }
    }
    if (jobs.empty()) {
        out << "No messages found in " << source.string()
            << (fs::is_directory(status) ? " (no .eml or .msg files)" : "") << std::endl;
        return kExitConverterProblem;
    }

    std::vector<Job> work;
    // Messages that could not even be cut out are failures already.
    std::vector<Job> failed_early;
    for (Job& job : jobs) {
        if (job.error.empty())
            work.push_back(job);
        else
            failed_early.push_back(job);
    }

    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const size_t thread_count = std::min<size_t>(cores, work.size());
    ConvertAllRun run(work, params, thread_count);
    const auto started = Clock::now();
    std::vector<std::thread> threads;
    for (size_t i = 0; i < thread_count; ++i)
        threads.emplace_back([&run] { run.Work(); });

    const bool show_progress = &err == &std::cerr && ::isatty(STDERR_FILENO);
    bool progress_shown = false;
    // Workers that could not activate end early; stop waiting once none is left.
    while (run.finished() < work.size() && run.running() > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!show_progress) continue;
        const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
        const size_t finished = run.finished();
        const double rate = elapsed > 0 ? finished / elapsed : 0;
        const std::string left =
            rate > 0 ? FormatDuration(static_cast<double>(work.size() - finished) / rate) : "?";
        char line[160];
        std::snprintf(line, sizeof line, "\r%zu/%zu messages, %.1f/s, %s left\x1b[K", finished,
                      work.size(), rate, left.c_str());
        err << line << std::flush;
        progress_shown = true;
    }
    for (std::thread& t : threads)
        t.join();
    if (progress_shown) err << "\r\x1b[K" << std::flush;
    const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();

    size_t converted = 0, not_done = 0;
    for (const Job& job : work) {
        if (!job.done)
            ++not_done;
        else if (job.error.empty())
            ++converted;
    }
    if (not_done == work.size() && !run.activation_error().empty()) {
        err << "No converter could be activated: " << run.activation_error() << std::endl;
        return kExitActivationError;
    }

    const size_t total = jobs.size();
    char timing[64];
    std::snprintf(timing, sizeof timing, "%.1f s", elapsed);
    out << "Converted " << converted << " of " << total << (total == 1 ? " message" : " messages")
        << " into " << dest_folder.string() << " in " << timing << " (" << thread_count
        << (thread_count == 1 ? " thread" : " threads") << ")." << std::endl;
    std::vector<const Job*> failures;
    for (const Job& job : failed_early)
        failures.push_back(&job);
    for (const Job& job : work)
        if (job.done ? !job.error.empty() : true) failures.push_back(&job);
    if (failures.empty()) return kExitComplete;
    out << failures.size() << (failures.size() == 1 ? " message" : " messages")
        << " failed:" << std::endl;
    for (const Job* job : failures)
        out << "  " << job->label << ": "
            << (job->done || !job->error.empty() ? job->error
                                                 : "not converted: " + run.activation_error())
            << std::endl;
    return kExitConverterProblem;
}

}  // namespace tolvrek
