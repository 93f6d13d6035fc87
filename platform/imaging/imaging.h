// The imaging layer: image file formats, the BGRA bitmap and the codecs over it.
#pragma once

#include "platform/imaging/bitmap.h"
#include "platform/imaging/image_codecs.h"
#include "platform/imaging/image_formats.h"
#include "platform/imaging/metafile.h"
