// The engine's exporters by format name ("PDF", ...). An exporter class is known by
// the address of its class record, so "exactly this class" is a pointer comparison.
#pragma once

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/sys/text.h"

namespace tolvrek {

class THtExport {
  public:
    virtual ~THtExport() = default;
};

// The class record of an exporter: its name and how to make one.
struct THtExportClass {
    StringView class_name;
    std::unique_ptr<THtExport> (*create)() = nullptr;
};

class THtExporterRegistry {
  public:
    // A format has at most one class; registering again replaces it. Format names
    // are compared without regard to letter case.
    void Register(StringView format, const THtExportClass& cls);
    void Unregister(StringView format);
    // The class registered for the format, or nullptr.
    const THtExportClass* ClassFor(StringView format) const;

  private:
    mutable std::mutex mutex_;
    std::vector<std::pair<String, const THtExportClass*>> entries_;
};

// The registry of the running engine (see ht_engine.h).
THtExporterRegistry& HtExporters();

}  // namespace tolvrek
