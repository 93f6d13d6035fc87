// PDF services: page ranges, annotation shift, the PDFium renderer.
#pragma once

#include "pdf/annot_shift.h"
#include "pdf/pdf_duties.h"
#include "pdf/pdfium_renderer.h"
#include "pdf/range_split.h"
