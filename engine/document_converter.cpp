/*
 * Guards the engine's single image-converter slot and its map of named decoders with one mutex.
 * The getters return copies, so a caller can keep using a converter or decoder after it has been
 * replaced or removed.
 */
#include "engine/document_converter.h"

namespace tolvrek {

void THtDocumentConverter::RegisterImageConverter(std::shared_ptr<IHtImageConverter> converter) {
    std::lock_guard lock(mutex_);
    image_converter_ = std::move(converter);
}

void THtDocumentConverter::UnregisterImageConverter(const IHtImageConverter* converter) {
    // Declared before the lock, so a converter whose last owner was this slot is destroyed only
    // after the mutex is released.
    std::shared_ptr<IHtImageConverter> released;
    std::lock_guard lock(mutex_);
    if (image_converter_.get() == converter) released = std::move(image_converter_);
}

std::shared_ptr<IHtImageConverter> THtDocumentConverter::ImageConverter() const {
    std::lock_guard lock(mutex_);
    return image_converter_;
}

void THtDocumentConverter::RegisterDecoder(const std::string& name, THtBytesDecoder decoder) {
    std::lock_guard lock(mutex_);
    if (decoder)
        decoders_[name] = std::move(decoder);
    else
        decoders_.erase(name);
}

THtBytesDecoder THtDocumentConverter::Decoder(const std::string& name) const {
    std::lock_guard lock(mutex_);
    auto it = decoders_.find(name);
    return it == decoders_.end() ? THtBytesDecoder() : it->second;
}

}  // namespace tolvrek
