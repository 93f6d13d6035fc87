/*
 * Opens font faces for HarfBuzz shaping and keeps, per cache, a table of them keyed by file and
 * face index, a case-insensitive list of font names and a count of users. A process-wide atomic
 * counts the faces alive. Release empties the names and the faces together once the last user
 * leaves while the names exceed a positive trim limit.
 */
#include "engine/font_cache.h"

#include <hb.h>

#include <atomic>

namespace tolvrek {

namespace {
std::atomic<std::size_t> g_open_faces{0};
}  // namespace

THtOpenFace::THtOpenFace(const std::string& file, int index) {
    hb_blob_t* blob = hb_blob_create_from_file(file.c_str());
    face_ = hb_face_create(blob, unsigned(index));
    // hb_face_create takes its own reference to the blob, so the local one is released at once.
    hb_blob_destroy(blob);
    ++g_open_faces;
}

THtOpenFace::~THtOpenFace() {
    hb_face_destroy(face_);
    --g_open_faces;
}

std::size_t HtOpenFaceCount() {
    return g_open_faces.load();
}

std::shared_ptr<const THtOpenFace> THtFontCache::OpenFace(const std::string& file, int index) {
    std::lock_guard lock(mutex_);
    // Key example: file "a.ttf" with index 2 gives "a.ttf|2"; a new key gets an empty slot, which
    // is filled below.
    auto& slot = faces_[file + '|' + std::to_string(index)];
    if (!slot) slot = std::make_shared<const THtOpenFace>(file, index);
    return slot;
}

std::size_t THtFontCache::face_count() const {
    std::lock_guard lock(mutex_);
    return faces_.size();
}

std::int32_t THtFontCache::trim_limit() const {
    std::lock_guard lock(mutex_);
    return trim_limit_;
}

void THtFontCache::set_trim_limit(std::int32_t limit) {
    std::lock_guard lock(mutex_);
    trim_limit_ = limit;
}

void THtFontCache::Acquire() {
    std::lock_guard lock(mutex_);
    ++users_;
}

void THtFontCache::Release() {
    std::lock_guard lock(mutex_);
    if (users_ > 0) --users_;
    // Example: with a limit of 100, the last Release trims at 101 names but not at 100.
    if (users_ == 0 && trim_limit_ > 0 && fonts_.size() > static_cast<std::size_t>(trim_limit_)) {
        fonts_.clear();
        faces_.clear();  // closes every face no document holds any more
    }
}

void THtFontCache::AddFont(StringView face) {
    std::lock_guard lock(mutex_);
    for (const auto& f : fonts_)
        if (SameTextAscii(f, face)) return;
    fonts_.emplace_back(face);
}

std::size_t THtFontCache::font_count() const {
    std::lock_guard lock(mutex_);
    return fonts_.size();
}

}  // namespace tolvrek
