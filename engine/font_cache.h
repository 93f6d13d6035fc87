// The two shared font caches of the engine, one behind its GDI+ canvas and one
// behind its GDI canvas. A cache with a trim limit above 0 is emptied when its last
// user releases it while it holds more fonts than the limit; 0 never trims.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/sys/text.h"

namespace tolvrek {

enum class FontCacheKind { GdiPlus, Gdi };

class THtFontCache {
  public:
    std::int32_t trim_limit() const;
    void set_trim_limit(std::int32_t limit);

    // Users of the cache; fonts are only dropped while nobody uses it.
    void Acquire();
    void Release();

    // Adds a font once (face names compared without regard to letter case).
    void AddFont(StringView face);
    std::size_t font_count() const;

  private:
    mutable std::mutex mutex_;
    std::int32_t trim_limit_ = 0;
    int users_ = 0;
    std::vector<String> fonts_;
};

// The shared cache of the running engine, created on first use.
THtFontCache& SharedFontCache(FontCacheKind kind);
bool SharedFontCacheExists(FontCacheKind kind);

}  // namespace tolvrek
