// The COM layer: GUIDs, result codes, the basic interfaces, reference counting,
// BSTRs, per-thread error information and the caller-side failure check.
#pragma once

#include "platform/com/bstr.h"
#include "platform/com/com_errors.h"
#include "platform/com/com_object.h"
#include "platform/com/com_ptr.h"
#include "platform/com/error_info.h"
#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/module.h"
#include "platform/com/typelib.h"
#include "platform/com/unknown.h"
