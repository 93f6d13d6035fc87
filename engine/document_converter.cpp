#include "engine/document_converter.h"

namespace tolvrek {

void THtDocumentConverter::RegisterImageConverter(std::shared_ptr<IHtImageConverter> converter) {
    std::lock_guard lock(mutex_);
    image_converter_ = std::move(converter);
}

void THtDocumentConverter::UnregisterImageConverter(const IHtImageConverter* converter) {
    std::shared_ptr<IHtImageConverter> released;
    std::lock_guard lock(mutex_);
    if (image_converter_.get() == converter) released = std::move(image_converter_);
}

std::shared_ptr<IHtImageConverter> THtDocumentConverter::ImageConverter() const {
    std::lock_guard lock(mutex_);
    return image_converter_;
}

}  // namespace tolvrek
