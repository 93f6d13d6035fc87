// Conversion output services.
#pragma once

#include "convert/empty_result.h"
#include "convert/empty_writers.h"
#include "convert/notice_escaping.h"
