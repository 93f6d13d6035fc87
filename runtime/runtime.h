// Run-time housekeeping: start and stop duties, switches, deferred notes, clean-ups.
#pragma once

#include "runtime/file_util_unit.h"
#include "runtime/hcl_unit.h"
#include "runtime/info_notes.h"
#include "runtime/library_units.h"
#include "runtime/profile_cleanup.h"
#include "runtime/switches.h"
#include "runtime/temp_stages.h"
#include "runtime/unit_duties.h"
#include "runtime/web_unit.h"
