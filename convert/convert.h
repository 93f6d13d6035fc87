// Conversion output services.
#pragma once

#include "convert/empty_result.h"
#include "convert/empty_writers.h"
#include "convert/image_tool_bridge.h"
#include "convert/ini_file.h"
#include "convert/notice_escaping.h"
