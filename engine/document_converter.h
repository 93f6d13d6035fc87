// The engine's document converter and its slot for one image converter, to which the
// engine delegates conversions between image formats.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "engine/ht_image_data.h"

namespace tolvrek {

// What the engine asks of its image converter. Every operation has a "not supported"
// answer here, so a converter overrides only what it does.
class IHtImageConverter {
  public:
    virtual ~IHtImageConverter() = default;
    virtual String EMFtoSVG(void* /*sender*/, THtBytes& /*picture*/, int /*width*/, int /*height*/,
                            const String& /*style*/, bool /*text_only*/) {
        return {};
    }
    virtual void MakeTransparent(void* /*sender*/, THtBytes& /*image*/, String& /*extension*/,
                                 std::uint32_t /*colour*/) {}
    virtual bool DecodeJPEG(const THtBytes& /*bytes*/, THtBitmapData& out) {
        out.Clear();
        return false;
    }
    virtual bool DecodeJPEG2000(THtBytes& /*bytes*/) { return false; }
    virtual bool DecodePNG(const THtBytes& /*bytes*/, THtBitmapData& out) {
        out.Clear();
        return false;
    }
    virtual bool DecodeGIF(const THtBytes& /*bytes*/, THtBitmapData& out) {
        out.Clear();
        return false;
    }
    virtual bool EncodePNG(const THtBitmapData& /*bitmap*/, THtBytes& out) {
        out.clear();
        return false;
    }
    virtual bool EncodeJPEG(const THtBitmapData& /*bitmap*/, THtBytes& out) {
        out.clear();
        return false;
    }
    virtual String WMZtoSVG(void* /*sender*/, THtBytes& /*picture*/, int /*width*/, int /*height*/,
                            const String& /*style*/) {
        return {};
    }
    virtual THtBytes SVGtoEMF(void* /*sender*/, const String& /*svg*/, int& /*width*/,
                              int& /*height*/) {
        return {};
    }
    virtual bool HTMLtoPNG(void* /*sender*/, const String& /*html*/, int /*max_width*/,
                           int /*max_height*/, int /*page_width*/, int /*page_height*/,
                           const THtGetImageData& /*images*/, THtBytes& out, bool /*paged_media*/) {
        out.clear();
        return false;
    }
    virtual String HTMLtoSVG(const String& /*html*/, const String& /*style*/, int /*width*/,
                             int /*height*/, bool /*paged*/) {
        return {};
    }
    virtual bool DecodeTiff(std::span<const std::uint8_t> /*stream*/, TBytesArray& /*out*/) {
        return false;
    }
    virtual THtBytes FileIcon(const String& /*extension*/, int /*height*/) { return {}; }
};

class THtDocumentConverter {
  public:
    // One converter at a time: registering replaces the one before.
    void RegisterImageConverter(std::shared_ptr<IHtImageConverter> converter);
    // Leaves the slot empty, but only when the given converter is the registered one,
    // so a late unregister cannot drop a successor's converter.
    void UnregisterImageConverter(const IHtImageConverter* converter);
    std::shared_ptr<IHtImageConverter> ImageConverter() const;

    // Named decoders (for example "JPX" for JPEG 2000); registering a name again
    // replaces its decoder, an empty decoder removes it.
    void RegisterDecoder(const std::string& name, THtBytesDecoder decoder);
    THtBytesDecoder Decoder(const std::string& name) const;

  private:
    std::map<std::string, THtBytesDecoder> decoders_;
    mutable std::mutex mutex_;
    std::shared_ptr<IHtImageConverter> image_converter_;
};

// The document converter of the running engine (see ht_engine.h).
THtDocumentConverter& HtDocumentConverter();

}  // namespace tolvrek
