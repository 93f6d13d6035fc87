// The HTML document engine: the parts the library's services plug into.
#pragma once

#include "engine/document_converter.h"
#include "engine/engine_hooks.h"
#include "engine/engine_switches.h"
#include "engine/exporter_registry.h"
#include "engine/font_cache.h"
#include "engine/ht_engine.h"
