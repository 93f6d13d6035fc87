// Turns fuzzer bytes into UTF-16 text: the first byte chooses between one code unit per
// byte (keeps CSS syntax dense) and two bytes per unit (reaches surrogates and beyond).
#pragma once

#include <cstddef>
#include <cstdint>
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
