#include "xml/xml_arena.h"

#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <new>

namespace tolvrek {

namespace {

// Chunks are aligned to their size, so an object finds its chunk's header by rounding
// its address down. They are mapped from the system a batch at a time and each is
// unmapped on its own: no allocator header or alignment gap sits next to one, so the
// memory a document uses is its chunks.
constexpr std::size_t kChunkSize = 256 * 1024;
constexpr std::size_t kBatch = 16;

// The header at the start of a chunk: the objects alive in it. While the chunk is being
// filled the count is raised by kFilling, so that objects released meanwhile cannot take
// it to zero; Close takes off kFilling less the objects handed out.
struct ChunkHeader {
    std::atomic<std::size_t> live;
};
constexpr std::size_t kFilling = std::size_t{1} << (8 * sizeof(std::size_t) - 2);
constexpr std::size_t kHeaderSize =
    (sizeof(ChunkHeader) + TxmlArena::kAlign - 1) & ~(TxmlArena::kAlign - 1);

static_assert(TxmlArena::kMaxObject <= kChunkSize - kHeaderSize);

std::atomic<std::size_t> g_chunks{0};

ChunkHeader* HeaderOf(void* p) {
    return reinterpret_cast<ChunkHeader*>(reinterpret_cast<std::uintptr_t>(p) & ~(kChunkSize - 1));
}

void Unmap(void* p, std::size_t size) {
    if (size > 0) ::munmap(p, size);
}

// Takes n off the count; the last one out frees the chunk.
void Drop(ChunkHeader* header, std::size_t n) {
    if (header->live.fetch_sub(n, std::memory_order_acq_rel) == n) {
        header->~ChunkHeader();
        Unmap(header, kChunkSize);
        g_chunks.fetch_sub(1, std::memory_order_relaxed);
    }
}

}  // namespace

void TxmlArena::Open() {
    Close();
    if (FSpare == FSpareEnd) {
        // A batch of chunks, aligned: map one chunk more and cut off what lies outside.
        const std::size_t size = kBatch * kChunkSize;
        void* mapped = ::mmap(nullptr, size + kChunkSize, PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED) throw std::bad_alloc();
        char* const start = static_cast<char*>(mapped);
        char* const aligned = reinterpret_cast<char*>(
            (reinterpret_cast<std::uintptr_t>(start) + kChunkSize - 1) & ~(kChunkSize - 1));
        Unmap(start, aligned - start);
        Unmap(aligned + size, start + size + kChunkSize - (aligned + size));
        FSpare = aligned;
        FSpareEnd = aligned + size;
    }
    FChunk = FSpare;
    FSpare += kChunkSize;
    ::new (FChunk) ChunkHeader{kFilling};
    g_chunks.fetch_add(1, std::memory_order_relaxed);
    FNext = FChunk + kHeaderSize;
    FEnd = FChunk + kChunkSize;
    FAllocated = 0;
}

void TxmlArena::Close() {
    if (FChunk) Drop(reinterpret_cast<ChunkHeader*>(FChunk), kFilling - FAllocated);
    FChunk = FNext = FEnd = nullptr;
    FAllocated = 0;
    Unmap(FSpare, FSpareEnd - FSpare);
    FSpare = FSpareEnd = nullptr;
}

void TxmlArena::Release(void* p) {
    Drop(HeaderOf(p), 1);
}

std::size_t TxmlArena::ChunksInUse() {
    return g_chunks.load(std::memory_order_relaxed);
}

}  // namespace tolvrek
