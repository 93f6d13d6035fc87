// The two shared font caches of the engine, one behind its GDI+ canvas and one
// behind its GDI canvas. A cache with a trim limit above 0 is emptied when its last
// user releases it while it holds more fonts than the limit; 0 never trims.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/sys/text.h"

struct hb_face_t;

namespace tolvrek {

enum class FontCacheKind { GdiPlus, Gdi };

// A font file's face opened for shaping, shared by every document that uses it and
// closed when the last holder lets go.
class THtOpenFace {
  public:
    THtOpenFace(const std::string& file, int index);
    ~THtOpenFace();
    THtOpenFace(const THtOpenFace&) = delete;
    THtOpenFace& operator=(const THtOpenFace&) = delete;
    hb_face_t* Face() const { return face_; }

  private:
    hb_face_t* face_ = nullptr;
};

// Faces open in the process right now.
std::size_t HtOpenFaceCount();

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

    // The open face of a font file, opened on first use and held by the cache until a
    // trim lets it go (documents still using it keep it open).
    std::shared_ptr<const THtOpenFace> OpenFace(const std::string& file, int index);
    std::size_t face_count() const;

  private:
    mutable std::mutex mutex_;
    std::int32_t trim_limit_ = 0;
    int users_ = 0;
    std::vector<String> fonts_;
    std::map<std::string, std::shared_ptr<const THtOpenFace>> faces_;  // by file|index
};

// The shared cache of the running engine, created on first use.
THtFontCache& SharedFontCache(FontCacheKind kind);
bool SharedFontCacheExists(FontCacheKind kind);

}  // namespace tolvrek
