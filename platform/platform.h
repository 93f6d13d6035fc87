// The platform layer: the stand-ins for the operating-system services.
#pragma once

#include "platform/sys/child_process_job.h"
#include "platform/sys/clock.h"
#include "platform/sys/errors.h"
#include "platform/sys/file_status.h"
#include "platform/sys/process_info.h"
#include "platform/sys/share_lock.h"
#include "platform/sys/text.h"
#include "platform/sys/zip_writer.h"
