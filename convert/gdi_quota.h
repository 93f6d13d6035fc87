// The graphics-object quota of the process, from the registry file.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/sys/text.h"

namespace tolvrek {

inline constexpr std::int32_t kDefaultGraphicsObjectQuota = 10000;

// The value "GDIProcessHandleQuota" under
// HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion\Windows when it is a number in
// 256..65536; otherwise (missing, unreadable, not a number, out of range) 10000.
std::int32_t GraphicsObjectQuota();

// The rule on its own: a registry text (decimal, "0x" hex or "dword:" hex) to a quota.
std::int32_t GraphicsObjectQuotaOf(const std::optional<String>& value);

}  // namespace tolvrek
