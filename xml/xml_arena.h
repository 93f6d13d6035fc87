// The memory a parser puts the nodes and attribute lists of a document in: large chunks
// filled from front to back, so that a node costs no call to the allocator.
#pragma once

#include <cstddef>

namespace tolvrek {

// Each chunk counts the objects still alive in it and is freed together with the last of
// them: destroying a document frees its chunks, and a node moved into another document
// keeps its chunk alive for as long as it lives. The objects are released one by one
// (Release), from any thread.
class TxmlArena {
  public:
    // Objects larger than this come from the heap.
    static constexpr std::size_t kMaxObject = 4096;
    // The alignment of what Allocate gives: the tree's objects need no more.
    static constexpr std::size_t kAlign = 8;

    TxmlArena() = default;
    ~TxmlArena() { Close(); }
    TxmlArena(const TxmlArena&) = delete;
    TxmlArena& operator=(const TxmlArena&) = delete;

    // Room for size bytes, kAlign aligned; nullptr for an object above kMaxObject.
    void* Allocate(std::size_t size) {
        size = (size + kAlign - 1) & ~(kAlign - 1);
        if (static_cast<std::size_t>(FEnd - FNext) < size) {
            if (size > kMaxObject) return nullptr;
            Open();
        }
        void* p = FNext;
        FNext += size;
        ++FAllocated;
        return p;
    }
    // The object at p, which Allocate gave, is gone.
    static void Release(void* p);
    // Gives up the rest of the chunk being filled; the next Allocate starts a new one.
    void Close();
    // The chunks of every arena of the process that are still in use.
    static std::size_t ChunksInUse();

  private:
    void Open();

    char* FChunk = nullptr;
    char* FNext = nullptr;
    char* FEnd = nullptr;
    std::size_t FAllocated = 0;  // objects handed out from FChunk
    // Chunks mapped but not yet used.
    char* FSpare = nullptr;
    char* FSpareEnd = nullptr;
};

}  // namespace tolvrek
