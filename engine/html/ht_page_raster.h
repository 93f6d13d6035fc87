// A debug renderer of recorded pages through cairo: lets tests compare pages with a
// reference rendering and lets a person look at what the records hold.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/html/ht_records.h"

namespace tolvrek {

struct THtRaster {
    int Width = 0, Height = 0;
    std::vector<std::uint32_t> Pixels;  // 0xAARRGGBB, opaque, rows top-down
};

// Paints the page's records on white at the given scale.
THtRaster RasterizePage(const THtPage& page, double scale = 1.0);
// Writes a raster as PNG; false when the file cannot be written.
bool WriteRasterPng(const THtRaster& raster, const std::string& path);
// Reads a PNG written by WriteRasterPng (or any PNG cairo reads); empty raster on error.
THtRaster ReadRasterPng(const std::string& path);

// Share of pixels whose channels differ by more than tolerance (0..255); 1 when sizes differ.
double RasterDifference(const THtRaster& a, const THtRaster& b, int tolerance);

}  // namespace tolvrek
