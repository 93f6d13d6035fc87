// One registry file, read and written through the XML settings store. Keys arrive
// normalized; callers serialize access.
#pragma once

#include <optional>

#include "platform/sys/text.h"

namespace tolvrek::registry_store {

// The attribute that holds a key's default (unnamed) value.
inline constexpr StringView kDefaultValueName = u"Default";

// The XML names of key parts, keys and value names (see registry.h).
String EncodeName(StringView name);
String EncodeKey(StringView key);
String EncodeValueName(StringView name);

// A value with an empty text counts as missing: the store does not keep empty values.
std::optional<String> Read(const String& file, StringView key, StringView name);
bool Write(const String& file, StringView key, StringView name, StringView value);
bool DeleteKey(const String& file, StringView key);

}  // namespace tolvrek::registry_store
