// Builds small winmail.dat (TNEF) streams for tests: the message's RTF body and file
// attachments, laid out as Outlook writes them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tolvrek::component::testing {

// Bytes go into out_ in call order, so one chain of calls builds one stream. Each method returns
// *this so calls can be chained.
class TnefBuilder {
  public:
    // The stream opens with two fixed header values, written little-endian, before any attribute.
    TnefBuilder() {
        // Put32 writes the least significant byte first.
        Put32(out_, 0x223E9F78);
        Put16(out_, 0x0001);
        Attribute(1, 0x00089006, std::string("\0\0\1\0", 4));              // version
        Attribute(1, 0x00069007, std::string("\xE4\x04\0\0\0\0\0\0", 8));  // code page 1252
    }

    // The message's RTF body (PR_RTF_COMPRESSED), already compressed.
    TnefBuilder& CompressedRtf(const std::string& compressed) {
        std::string props;
        // The property block holds: a count of 1; the type 0x0102 and the tag 0x1009; a value
        // count of 1; then the byte length and the bytes.
        Put32(props, 1);
        Put16(props, 0x0102);  // binary
        Put16(props, 0x1009);
        Put32(props, 1);
        Put32(props, static_cast<std::uint32_t>(compressed.size()));
        props += compressed;
        // Pads to a multiple of 4. A 49-byte value gets (4 − 1) % 4 = 3 zero bytes, and a 48-byte
        // value gets none.
        props.append((4 - compressed.size() % 4) % 4, '\0');
        // Level 1 is used for the message's own attributes. File below uses level 2.
        Attribute(1, 0x00069003, props);
        return *this;
    }

    // A file attachment under its short title, with its long name as a MAPI property.
    TnefBuilder& File(const std::string& title, const std::string& long_name,
                      const std::string& data) {
        // Each call appends one attachment's attributes in this order: rendering, title, data,
        // then the optional property block.
        std::string rendering;
        Put16(rendering, 1);  // a file
        Put32(rendering, 0xFFFFFFFF);
        Put16(rendering, 0);
        Put16(rendering, 0);
        Put32(rendering, 0);
        Attribute(2, 0x00069002, rendering);
        // The title is stored with a terminating NUL.
        Attribute(2, 0x00018010, title + std::string(1, '\0'));
        Attribute(2, 0x0006800F, data);
        // Without a long name, no property block is written, and only the short title names the
        // file.
        if (!long_name.empty()) {
            std::string props;
            Put32(props, 1);
            Put16(props, 0x001E);  // 8-bit string
            Put16(props, 0x3707);
            Put32(props, 1);
            // The NUL is counted in the length written next, so a 5-letter name is stored as 6
            // bytes plus 2 of padding.
            const std::string value = long_name + std::string(1, '\0');
            Put32(props, static_cast<std::uint32_t>(value.size()));
            props += value;
            props.append((4 - value.size() % 4) % 4, '\0');
            Attribute(2, 0x00069005, props);
        }
        return *this;
    }

    // The result is complete after any call, since nothing is added at the end of the stream.
    const std::string& bytes() const { return out_; }

  private:
    static void Put16(std::string& out, std::uint16_t value) {
        out += static_cast<char>(value & 0xFF);
        // Put16(0x0102) writes 0x02 then 0x01.
        out += static_cast<char>(value >> 8);
    }
    static void Put32(std::string& out, std::uint32_t value) {
        for (int i = 0; i < 4; ++i)
            out += static_cast<char>((value >> (8 * i)) & 0xFF);
    }
    // An attribute is written as: one level byte, the 32-bit id, the 32-bit length, the data, then
    // a 16-bit checksum.
    void Attribute(char level, std::uint32_t id, const std::string& data) {
        out_ += level;
        Put32(out_, id);
        Put32(out_, static_cast<std::uint32_t>(data.size()));
        out_ += data;
        std::uint32_t sum = 0;
        // The checksum is the sum of the unsigned data bytes, kept to its low 16 bits, so "ab"
        // gives 0x61 + 0x62 = 0xC3.
        for (unsigned char b : data)
            sum += b;
        Put16(out_, static_cast<std::uint16_t>(sum & 0xFFFF));
    }

    std::string out_;
};

}  // namespace tolvrek::component::testing
