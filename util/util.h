// Process and file utilities: program folder, path rules, file reads and writes.
#pragma once

#include "util/command_args.h"
#include "util/console.h"
#include "util/file_util.h"
#include "util/markup_escape.h"
#include "util/process_runner.h"
#include "util/program_folder.h"
