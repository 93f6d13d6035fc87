// The HTML document engine: the parts the library's services plug into.
#pragma once

#include "engine/document_converter.h"
#include "engine/engine_hooks.h"
#include "engine/engine_switches.h"
#include "engine/exporter_registry.h"
#include "engine/font_cache.h"
#include "engine/ht_engine.h"
#include "engine/html/ht_counters.h"
#include "engine/html/ht_document.h"
#include "engine/html/ht_fonts.h"
#include "engine/html/ht_image_decoder.h"
#include "engine/html/ht_records.h"
#include "engine/html/ht_svg_canvas.h"
#include "engine/ht_image_data.h"
