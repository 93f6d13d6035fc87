/*
 * Keeps (format, class record address) pairs in a vector under one mutex. Each call scans the
 * vector linearly with a case-insensitive match, so "pdf" and "PDF" name one entry.
 */
#include "engine/exporter_registry.h"

#include <algorithm>

namespace tolvrek {

void THtExporterRegistry::Register(StringView format, const THtExportClass& cls) {
    std::lock_guard lock(mutex_);
    for (auto& [name, entry] : entries_) {
        if (SameTextAscii(name, format)) {
            // An existing format keeps its place and only swaps the record's address, so the
            // record must outlive its registration.
            entry = &cls;
            return;
        }
    }
    entries_.emplace_back(String(format), &cls);
}

void THtExporterRegistry::Unregister(StringView format) {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [&](const auto& e) { return SameTextAscii(e.first, format); });
}

const THtExportClass* THtExporterRegistry::ClassFor(StringView format) const {
    std::lock_guard lock(mutex_);
    for (const auto& [name, entry] : entries_)
        if (SameTextAscii(name, format)) return entry;
    return nullptr;
}

}  // namespace tolvrek
