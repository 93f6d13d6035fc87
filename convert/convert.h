// Conversion output services.
#pragma once

#include "convert/image_tool_bridge.h"
#include "convert/ini_file.h"
