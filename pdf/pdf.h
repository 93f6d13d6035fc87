// PDF services: page ranges.
#pragma once

#include "pdf/range_split.h"
