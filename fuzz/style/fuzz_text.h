// Turns fuzzer bytes into UTF-16 text: the first byte chooses between one code unit per
// byte (keeps CSS syntax dense) and two bytes per unit (reaches surrogates and beyond).
#pragma once

#include <pthread.h>
#include <cstddef>
#include <cstdint>

#include <cstdlib>
#include <string>

inline std::u16string FuzzText(const std::uint8_t* data, std::size_t size) {
    std::u16string text;
    if (size == 0) return text;
    if (data[0] & 1) {
        for (std::size_t i = 1; i + 1 < size; i += 2)
            text += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    } else {
        for (std::size_t i = 1; i < size; ++i)
            text += static_cast<char16_t>(data[i]);
    }
    return text;
}

// Runs fn on a thread with a small stack: an evaluator whose depth grows with the length
// of a flat text (a long "1 + 1 + ..." chain) then overflows on inputs a fuzzer reaches,
// instead of only on megabyte texts.
template <class Fn>
void OnSmallStack(Fn&& fn) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t thread;
    auto trampoline = [](void* arg) -> void* {
        (*static_cast<Fn*>(arg))();
        return nullptr;
    };
    if (pthread_create(&thread, &attr, trampoline, &fn) != 0) std::abort();
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}
