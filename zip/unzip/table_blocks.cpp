/*
 * Points the replaceable allocator pair at malloc and free through two file-local wrappers.
 */
#include "zip/unzip/table_blocks.h"

#include <cstdlib>

namespace zip {
namespace {

void* Allocate(std::size_t size) { return std::malloc(size); }
void Release(void* block) { std::free(block); }

}  // namespace

TableBlockAllocator TableBlocks = {Allocate, Release};

}  // namespace zip
