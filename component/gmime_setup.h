// GMime is initialised once per process and never shut down: the converter module
// stays loaded for the life of its host.
#pragma once

#include <gmime/gmime.h>

#include <memory>

namespace tolvrek::component {

void EnsureGMime();

// Parser options shared by every conversion (lenient, with fallback charsets).
GMimeParserOptions* ParserOptions();

struct GObjectDeleter {
    void operator()(void* object) const {
        if (object) g_object_unref(object);
    }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectDeleter>;

struct GFreeDeleter {
    void operator()(void* p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

}  // namespace tolvrek::component
