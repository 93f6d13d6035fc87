// Conversion output services.
#pragma once

#include "convert/convert_duties.h"
#include "convert/empty_result.h"
#include "convert/empty_writers.h"
#include "convert/ht_syn_pdf_export.h"
#include "convert/html_to_pdf.h"
#include "convert/image_tool_bridge.h"
#include "convert/ini_file.h"
#include "convert/ht_image_converter.h"
#include "convert/jpx_decoder.h"
#include "convert/notice_escaping.h"
#include "convert/script_font_ladder.h"
#include "convert/script_font_ladder_hcl.h"
#include "convert/tex_symbols.h"
