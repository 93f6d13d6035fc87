/*
 * Opens a shared library with dlopen at construction and resolves symbols with dlsym, recording
 * only the first failure reason, so ok() turns false on any failure.
 */
#include "platform/sys/lazy_library.h"

#include <dlfcn.h>

namespace tolvrek {

LazyLibraryLoader::LazyLibraryLoader(const char* name) : name_(name) {
    handle_ = ::dlopen(name, RTLD_LAZY | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* reason = ::dlerror();
        error_ = name_ + " cannot be loaded: " + (reason ? reason : "not found");
    }
}

void* LazyLibraryLoader::Find(const char* symbol) {
    if (handle_ == nullptr) return nullptr;
    void* address = ::dlsym(handle_, symbol);
    if (address == nullptr && error_.empty())
        error_ = name_ + " cannot be used: it lacks " + symbol;
    return address;
}

}  // namespace tolvrek
