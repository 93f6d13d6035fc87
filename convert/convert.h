// The conversion output services.
#pragma once

#include "convert/convert_duties.h"
#include "convert/script_font_ladder.h"
#include "convert/script_font_ladder_hcl.h"
#include "convert/tex_symbols.h"
