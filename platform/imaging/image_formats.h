// The imaging layer's file formats and the extensions that select them. Decoding and
// encoding sit on top of this table.
#pragma once

#include <optional>

#include "platform/sys/text.h"

namespace tolvrek {

enum class ImageFileFormat { Bmp, Jpeg, Png, Gif, Tiff, Webp, Ico };

// The format's extensions, lower case, without dots, joined by ";" ("jpg;jpeg;...").
String ImageFormatExtensions(ImageFileFormat format);
// Appends ";" + extension to the format's list unless the list already holds it.
void AddImageFormatExtension(ImageFileFormat format, StringView extension);
// The format an extension (with or without its leading dot, any letter case) selects.
std::optional<ImageFileFormat> ImageFormatOfExtension(StringView extension);
// Puts every list back to the layer's own defaults (tests).
void RestoreDefaultImageFormats();

}  // namespace tolvrek
