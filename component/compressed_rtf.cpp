/*
 * Reads and writes the compressed RTF form. DecompressRtf checks the 16-byte header (compressed
 * size, raw size, type, CRC) and returns a stored body as it is. Otherwise it replays control
 * bytes whose bits choose between literal bytes and two-byte references into a 4096-byte ring
 * primed with kPrebuf. CompressRtfLiterals writes the same header around a body of literals only,
 * so its output decompresses back to its input. Both sides start the ring's write position at the
 * prebuffer's length and wrap it modulo 4096; if they did not agree, references and the end marker
 * would point at the wrong bytes.
 */
#include "component/compressed_rtf.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace tolvrek::component {
namespace {

// The dictionary's opening contents. Both directions depend on its exact bytes and on its length,
// which the assertion below pins.
constexpr std::string_view kPrebuf =
    "{\\rtf1\\ansi\\mac\\deff0\\deftab720{\\fonttbl;}{\\f0\\fnil \\froman \\fswiss \\fmodern "
    "\\fscript \\fdecor MS Sans SerifSymbolArialTimes New RomanCourier{\\colortbl\\red0\\green0"
    "\\blue0\r\n\\par \\pard\\plain\\f0\\fs20\\b\\i\\u\\tab\\tx";
static_assert(kPrebuf.size() == 207);

constexpr std::uint32_t kCompressed = 0x75465A4C;    // "LZFu"
constexpr std::uint32_t kUncompressed = 0x414C454D;  // "MELA"
// A body larger than this is not a mail body; refuse rather than allocate.
constexpr std::uint32_t kMaxRawSize = 64u * 1024 * 1024;

// Reads four bytes starting at at as a little-endian number. Callers keep at+3 in range; the
// 16-byte header check guarantees this for the header fields.
std::uint32_t Le32(std::string_view data, size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(data[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(data[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(data[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(data[at + 3])) << 24;
}

void PutLe32(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Only CompressRtfLiterals uses this, to fill the header's fourth field. The table is built once,
// on the first call, from the reflected CRC-32 polynomial.
std::uint32_t Crc32(std::string_view data) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    // The format's CRC starts at 0 and has no final inversion.
    std::uint32_t crc = 0;
    for (unsigned char b : data)
        crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
    return crc;
}

}  // namespace

std::optional<std::string> DecompressRtf(std::string_view data) {
    if (data.size() < 16) return std::nullopt;
    const std::uint32_t comp_size = Le32(data, 0);
    const std::uint32_t raw_size = Le32(data, 4);
    const std::uint32_t type = Le32(data, 8);
    // This is checked before the reserve below, so a forged header cannot ask for a huge
    // allocation.
    if (raw_size > kMaxRawSize) return std::nullopt;
    // The declared size counts from after its own field; trust the smaller of the two.
    std::string_view body = data.substr(16);
    // Example: a comp_size of 40 keeps 28 body bytes. A comp_size below 12, or one larger than the
    // data, leaves the whole rest.
    if (comp_size >= 12 && comp_size - 12 < body.size()) body = body.substr(0, comp_size - 12);

    if (type == kUncompressed) return std::string(body.substr(0, raw_size));
    if (type != kCompressed) return std::nullopt;

    std::array<char, 4096> dictionary{};
    for (size_t i = 0; i < kPrebuf.size(); ++i)
        dictionary[i] = kPrebuf[i];
    // Writing starts just after the prebuffer, at 207. References count from the ring's start, so
    // this position must match the writer's.
    size_t write = kPrebuf.size();
    std::string out;
    out.reserve(raw_size);
    size_t in = 0;
    while (in < body.size()) {
        const unsigned char control = static_cast<unsigned char>(body[in++]);
        // Each control byte governs the next eight items, lowest bit first: a clear bit means one
        // literal byte, and a set bit means a two-byte reference.
        for (int bit = 0; bit < 8; ++bit) {
            // Data that runs out in the middle of a group is accepted only when the declared size
            // has already been produced.
            if (in >= body.size())
                return out.size() >= raw_size ? std::optional(out) : std::nullopt;
            if (!(control & (1u << bit))) {
                const char c = body[in++];
                dictionary[write] = c;
                write = (write + 1) % dictionary.size();
                // The byte enters the ring before the size cap is checked, so the output stops at
                // raw_size while the ring stays in step.
                if (out.size() >= raw_size) return out;
                out += c;
                continue;
            }
            if (in + 1 >= body.size()) return std::nullopt;
            const unsigned reference = static_cast<unsigned char>(body[in]) << 8 |
                                       static_cast<unsigned char>(body[in + 1]);
            in += 2;
            // The reference is 16 bits, big-endian. The top 12 bits are a ring position and the
            // low 4 bits are the length minus 2, so lengths run from 2 to 17. Example: 0x0CF3
            // gives offset 207 and length 5.
            const size_t offset = reference >> 4;
            const size_t length = (reference & 0xF) + 2;
            // A reference to the current write position ends the stream, whatever length it
            // carries.
            if (offset == write) return out;  // the end marker
            for (size_t i = 0; i < length; ++i) {
                // Copying one byte at a time through the ring lets a reference overlap the bytes
                // it is writing, which repeats a short run.
                const char c = dictionary[(offset + i) % dictionary.size()];
                dictionary[write] = c;
                write = (write + 1) % dictionary.size();
                if (out.size() >= raw_size) return out;
                out += c;
            }
        }
    }
    // Reached when the input ends right after a full group of eight items and no end marker has
    // been read.
    return std::nullopt;
}

std::string CompressRtfLiterals(std::string_view rtf) {
    std::string body;
    size_t write = kPrebuf.size();
    size_t i = 0;
    for (;;) {
        // Eight literals per control byte; the end marker is one more (set) bit.
        const size_t literals = std::min<size_t>(8, rtf.size() - i);
        unsigned char control = 0;
        if (literals < 8) control = static_cast<unsigned char>(1u << literals);
        body += static_cast<char>(control);
        body.append(rtf.substr(i, literals));
        i += literals;
        // Tracks where the decompressor's write position will be, so the end marker can name it.
        write = (write + literals) % 4096;
        if (literals < 8) {
            // Offset write with length bits 0; the decompressor stops on the offset alone.
            const unsigned reference = static_cast<unsigned>(write) << 4;
            body += static_cast<char>(reference >> 8);
            body += static_cast<char>(reference & 0xFF);
            break;
        }
    }
    std::string out;
    // The first field counts everything after itself: the other three header fields (12 bytes)
    // plus the body.
    PutLe32(out, static_cast<std::uint32_t>(body.size() + 12));
    PutLe32(out, static_cast<std::uint32_t>(rtf.size()));
    PutLe32(out, kCompressed);
    PutLe32(out, Crc32(body));
    return out + body;
}

}  // namespace tolvrek::component
