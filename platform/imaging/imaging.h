// The imaging layer: image file formats (decoders and encoders arrive on top of it).
#pragma once

#include "platform/imaging/image_formats.h"
