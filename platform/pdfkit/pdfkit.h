// The PDF kit: several PDF documents, their pages, outlines, forms, new content,
// rendering and saving, with the kit's integer results and last-error codes.
#pragma once

#include "platform/pdfkit/pdf_kit.h"
