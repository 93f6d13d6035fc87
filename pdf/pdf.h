// PDF services: page ranges, annotation shift, the PDFium renderer, the engine
// wrapper with its shading scan, and PDF to picture conversion.
#pragma once

#include "pdf/annot_shift.h"
#include "pdf/pdf_duties.h"
#include "pdf/pdf_to_image.h"
#include "pdf/pdfium_renderer.h"
#include "pdf/range_split.h"
#include "pdf/shading_scan.h"
#include "pdf/xpdf.h"
