// Where --convert-all puts its outputs: stable readable names, a private work folder
// for the converter, and commits that never replace a file this run did not write.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tolvrek {

// A file name made of text: characters no file name may hold, or that Windows refuses,
// become "_"; blanks and dots at the ends go; at most 100 bytes, cut on a character
// boundary; "message" when nothing is left.
std::string ReadableFileName(std::string_view text);

// "<NNNNN> <subject>": the message's position in its folder (1-based, at least five
// digits) and its subject cut to 80 characters and made safe for a file name.
std::string StableStem(std::uint64_t position, std::string_view subject);

// A private folder ".tolvrek-work-<pid>-XXXXXX" (mode 0700, made exclusively) in the
// destination folder. The converter writes into it, so no name in the shared folder
// is ever opened for writing: a planted link or file there is never followed or
// truncated. Outputs leave it by an atomic rename that refuses to replace anything.
class TOutputFolder {
  public:
    TOutputFolder() = default;
    ~TOutputFolder();
    TOutputFolder(const TOutputFolder&) = delete;
    TOutputFolder& operator=(const TOutputFolder&) = delete;

    // Makes the work folder in dest (which must exist); the reason when it cannot.
    std::string Open(const std::string& dest);
    const std::string& dest() const { return dest_; }

    // The file the converter is to write for a job; nothing exists there yet.
    std::string WorkFile(std::uint64_t job, const std::string& extension) const;

    // Moves a finished work file to "<subfolder>/<stem>.<ext>" under dest, or to
    // "<stem> (2).<ext>", "(3)", ... when the name is taken, never replacing a file.
    // before_try hears each name before it is tried. Returns the path committed (empty
    // on failure, with the reason in error).
    std::string Commit(const std::string& work_file, const std::string& subfolder,
                       const std::string& stem, const std::string& extension, std::string& error,
                       const std::function<void(const std::string&)>& before_try = {}) const;

    // Removes whatever a job left in the work folder (a half-written output).
    void Discard(std::uint64_t job, const std::string& extension) const;

  private:
    std::string dest_;
    std::string work_;
    int dest_fd_ = -1;
    int work_fd_ = -1;
};

// Removes the work folders that runs whose process is gone left in dest (after a
// kill -9): their half-written outputs were never committed.
void SweepDeadWorkFolders(const std::string& dest);

// Removes the folders of folder named "<prefix><pid>-..." whose process is gone;
// symbolic links are never followed.
void SweepDeadOwnerFolders(const std::string& folder, std::string_view prefix);

// The work folder prefix, for tests and for readers of a destination folder.
inline constexpr std::string_view kWorkFolderPrefix = ".tolvrek-work-";

}  // namespace tolvrek
