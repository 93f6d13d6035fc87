// Style query evaluation: CSS media queries and CSS container queries.
#pragma once

#include "style/container_query.h"
#include "style/media_query.h"
