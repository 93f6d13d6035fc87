// Windows metafiles that carry one picture: an enhanced metafile (EMF, optionally
// with the EMF+ header and end records of the extended format) or a placeable
// Windows metafile (WMF), each holding the bitmap as a device-independent bitmap
// stretched over the frame. Read back by DecodeMetafile for the same shape.
#pragma once

#if __cplusplus > 201703L
#include <span>
#endif

#include "platform/imaging/bitmap.h"
#include "platform/sys/text.h"

namespace tolvrek {

// width_pt/height_pt: the frame (the page's size) in points.
Bytes EncodeEmf(const Bitmap& bitmap, double width_pt, double height_pt, bool emf_plus);
Bytes EncodeWmf(const Bitmap& bitmap, double width_pt, double height_pt);

struct MetafilePicture {
    Bitmap bitmap;
    double width_pt = 0;  // frame size
    double height_pt = 0;
};
// The first bitmap record of an EMF or placeable WMF; EImageError when there is
// none or the file is damaged.
#if __cplusplus > 201703L
MetafilePicture DecodeMetafile(std::span<const std::uint8_t> data);
#endif
MetafilePicture DecodeMetafile(const Bytes& data);

}  // namespace tolvrek
