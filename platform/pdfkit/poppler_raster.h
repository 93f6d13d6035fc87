// Raster pages through poppler's own renderer (poppler-cpp, Splash), behind a table of
// plain functions: the kit links it in directly, and the program's services library
// loads it as a plug-in of its own (libtolvrek_poppler.so) with the first page it
// renders, so that making a PDF never loads poppler.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/imaging/bitmap.h"

namespace tolvrek {

struct RenderedPage {
    Bitmap bitmap;
    double width_pt = 0;  // the page as shown (crop box, turned by its rotation)
    double height_pt = 0;
};

struct PopplerRaster {
    // Why the renderer is not there ("libtolvrek_poppler.so cannot be loaded: ...");
    // empty when the functions below are.
    std::string error;
    // A poppler document over the bytes (which must outlive it); null when poppler
    // cannot read them. One document per thread.
    void* (*open)(const std::uint8_t* pdf, std::size_t size) = nullptr;
    bool (*locked)(void* document) = nullptr;
    void (*close)(void* document) = nullptr;
    // Page page_number (from 1) at dpi as ARGB32; false when it cannot be drawn.
    bool (*render)(void* document, int page_number, double dpi, RenderedPage& out) = nullptr;
};

// The renderer: poppler_raster.cpp where the kit is linked in whole, the plug-in's in
// the program's services library.
const PopplerRaster& PopplerRasterApi();

// The plug-in's one export, returning its table.
inline constexpr char kPopplerPluginFile[] = "libtolvrek_poppler.so";
inline constexpr char kPopplerPluginEntry[] = "TolvrekPopplerRaster";

}  // namespace tolvrek
