// A shared library opened when a program first needs it, with the functions it uses
// looked up by name: work that never needs the library never pays for loading it.
//
//   #define PFF_FUNCTIONS(X) X(libpff_file_open) X(libpff_file_free)
//   struct PffApi : LazyApi { PFF_FUNCTIONS(TOLVREK_LAZY_SLOT) };
//   const PffApi& Pff() {
//       static const PffApi table = OpenLazyApi<PffApi>(TOLVREK_SONAME_PFF, [](auto& api, auto& loader) {
//           PFF_FUNCTIONS(TOLVREK_LAZY_BIND) });
//       return table;
//   }
//
// A library that cannot be opened, or lacks a function, leaves the table unloaded with
// a reason that names the library; the caller turns it into its own error.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace tolvrek {

class LazyLibraryLoader {
  public:
    // Opens the library (RTLD_LAZY | RTLD_LOCAL): by its name in the loader's search
    // path, or the file a path names.
    explicit LazyLibraryLoader(const char* name);
    // The function's address; null (and the reason noted) when the library is not
    // open or lacks it.
    void* Find(const char* symbol);
    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    void* handle() const { return handle_; }

  private:
    std::string name_;
    void* handle_ = nullptr;
    std::string error_;
};

// What every function table carries: whether it loaded, and why not.
struct LazyApi {
    bool loaded = false;
    std::string error;  // "libpff.so.1 cannot be loaded: <the loader's reason>"
};

// Raised by RequireLazyApi: the library a piece of work needs cannot be loaded.
class ELibraryUnavailable : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The table, or ELibraryUnavailable with its reason when it did not load.
template <class Api>
const Api& RequireLazyApi(const Api& api) {
    if (!api.loaded) throw ELibraryUnavailable(api.error);
    return api;
}

#define TOLVREK_LAZY_SLOT(name) decltype(&::name) name = nullptr;
#define TOLVREK_LAZY_BIND(name) api.name = reinterpret_cast<decltype(&::name)>(loader.Find(#name));

// Fills the table with `bind(api, loader)` (which uses TOLVREK_LAZY_BIND for each of
// its functions). The library stays loaded for the rest of the process.
template <class Api, class Bind>
Api OpenLazyApi(const char* name, Bind bind) {
    Api api;
    LazyLibraryLoader loader(name);
    if (loader.ok()) bind(api, loader);
    api.loaded = loader.ok();
    api.error = loader.error();
    return api;
}

}  // namespace tolvrek
