// The engine's document converter and its slot for one image converter, to which the
// engine delegates conversions between image formats.
#pragma once

#include <memory>
#include <mutex>

namespace tolvrek {

class IHtImageConverter {
  public:
    virtual ~IHtImageConverter() = default;
};

class THtDocumentConverter {
  public:
    // One converter at a time: registering replaces the one before.
    void RegisterImageConverter(std::shared_ptr<IHtImageConverter> converter);
    // Leaves the slot empty, but only when the given converter is the registered one,
    // so a late unregister cannot drop a successor's converter.
    void UnregisterImageConverter(const IHtImageConverter* converter);
    std::shared_ptr<IHtImageConverter> ImageConverter() const;

  private:
    mutable std::mutex mutex_;
    std::shared_ptr<IHtImageConverter> image_converter_;
};

// The document converter of the running engine (see ht_engine.h).
THtDocumentConverter& HtDocumentConverter();

}  // namespace tolvrek
