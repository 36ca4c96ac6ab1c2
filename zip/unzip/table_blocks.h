// Where the decoders' tables come from and go to: Inflate's and Explode's decoding tables
// (huffman.h) and Unreduce's follower sets.
#pragma once

#include <cstddef>

namespace zip {

// malloc and free semantics (nullptr when out of memory). Tests replace the pair to make an
// allocation fail, to count the blocks alive, or to fill new blocks with a pattern that shows an
// entry a build left unwritten.
struct TableBlockAllocator {
    void* (*allocate)(std::size_t size);
    void (*release)(void* block);
};
extern TableBlockAllocator TableBlocks;

}  // namespace zip
