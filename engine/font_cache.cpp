#include "engine/font_cache.h"

namespace tolvrek {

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
    if (users_ == 0 && trim_limit_ > 0 && fonts_.size() > static_cast<std::size_t>(trim_limit_))
        fonts_.clear();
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
