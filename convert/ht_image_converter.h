// The engine's image converter: decodes and encodes pictures for the HTML document
// engine, makes a colour transparent, renders HTML to PNG and SVG, SVG to an
// enhanced metafile, and gives file-type icons as PNG. The htimage start duty
// registers one instance with the engine's document converter (with the "JPX"
// decoder for JPEG 2000); its stop duty takes both away again.
#pragma once

#include <mutex>

#include "engine/document_converter.h"
#include "engine/ht_image_data.h"

namespace tolvrek {

class THtImageConverter : public IHtImageConverter {
  public:
    THtImageConverter() = default;
    ~THtImageConverter() override = default;

    // The canvas HTMLtoPNG and SVGtoEMF draw with; a host may change it.
    THtCanvasClass CanvasClass = THtCanvasClass::THtCanvasDX;

    String EMFtoSVG(void* sender, THtBytes& picture, int width, int height, const String& style,
                    bool text_only) override;
    void MakeTransparent(void* sender, THtBytes& image, String& extension,
                         std::uint32_t colour) override;
    bool DecodeJPEG(const THtBytes& bytes, THtBitmapData& out) override;
    bool DecodeJPEG2000(THtBytes& bytes) override;
    bool DecodePNG(const THtBytes& bytes, THtBitmapData& out) override;
    bool DecodeGIF(const THtBytes& bytes, THtBitmapData& out) override;
    bool EncodePNG(const THtBitmapData& bitmap, THtBytes& out) override;
    bool EncodeJPEG(const THtBitmapData& bitmap, THtBytes& out) override;
    String WMZtoSVG(void* sender, THtBytes& picture, int width, int height,
                    const String& style) override;
    THtBytes SVGtoEMF(void* sender, const String& svg, int& width, int& height) override;
    bool HTMLtoPNG(void* sender, const String& html, int max_width, int max_height, int page_width,
                   int page_height, const THtGetImageData& images, THtBytes& out,
                   bool paged_media) override;
    String HTMLtoSVG(const String& html, const String& style, int width, int height,
                     bool paged) override;
    bool DecodeTiff(std::span<const std::uint8_t> stream, TBytesArray& out) override;
    THtBytes FileIcon(const String& extension, int height) override;

  private:
    std::mutex FSection;  // one HTMLtoPNG at a time
};

// Target size of HTMLtoPNG: the width, then the height, limited by maxima above 0,
// keeping the proportions (rounded half to even).
void FitHtImageSize(int& width, int& height, int max_width, int max_height);

// The htimage duties.
void StartHtImage();
void StopHtImage() noexcept;

}  // namespace tolvrek
