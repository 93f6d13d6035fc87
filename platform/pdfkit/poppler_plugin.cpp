// The raster renderer as a plug-in (libtolvrek_poppler.so): its one export.
#include "platform/pdfkit/poppler_raster.h"

extern "C" __attribute__((visibility("default"))) const tolvrek::PopplerRaster*
TolvrekPopplerRaster() {
    return &tolvrek::PopplerRasterApi();
}
