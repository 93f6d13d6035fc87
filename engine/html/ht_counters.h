// Process-wide counters of the HTML engine: the live graphics objects (the stand-in
// for the process's GDI object count), pictures in TIFF form that could not be
// decoded, and the export clock that exporters consult before each page.
#pragma once

#include <cstdint>

namespace tolvrek {

// Live graphics objects (fonts, decoded pictures, page surfaces) held by documents.
std::int64_t HtGraphicsObjectCount();

// One counted graphics object for as long as it lives.
class THtGraphicsObject {
  public:
    THtGraphicsObject();
    ~THtGraphicsObject();
    THtGraphicsObject(const THtGraphicsObject&);
    THtGraphicsObject& operator=(const THtGraphicsObject&) = default;
};

// Pictures of TIFF form the engine could not decode since the last reset.
std::int32_t HtTiffFailureCount();
void HtResetTiffFailureCount();
void HtNoteTiffFailure();

// The export clock: once started with a budget, exporters refuse further pages when
// that many milliseconds have passed since the start. Stopped, it allows everything.
void HtStartExportClock(std::uint32_t budget_ms);
void HtStopExportClock();
bool HtExportClockAllows();

}  // namespace tolvrek
