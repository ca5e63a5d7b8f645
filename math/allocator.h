#ifndef DAVREL_ALLOCATOR_H
#define DAVREL_ALLOCATOR_H

// Allocator: the memory interface of the sparse types. Every skip-list node,
// index array and vector object of SparseVector and SparseMatrix comes from
// the allocator given at construction and goes back to it. The class itself
// is the default implementation over the process heap; defaultAllocator
// serves every sparse object given none.
//
// A derived allocator may draw on another memory source. One whose canFree()
// answers false is never asked to give back single nodes: clearing, erasing
// and destroying sparse objects leave their memory with the allocator.
// Sparse objects never destroy an allocator; it must outlive them.

#include <cstddef>

class Allocator
{
public:
    // True: blocks can be given back one by one.
    virtual bool canFree() const;
    // A block of at least size bytes; a size of 0 is served as 1 byte, so that
    // every result can later go to realloc and free. Throws std::bad_alloc.
    virtual void* malloc(std::size_t size);
    virtual void free(void* block);
    // Resizes block (null: a new block), size 0 served as 1 byte. On failure
    // throws std::bad_alloc and the old block stays allocated.
    virtual void* realloc(void* block, std::size_t size);
    virtual ~Allocator();
};

// The shared, stateless heap allocator.
extern Allocator defaultAllocator;

#endif // DAVREL_ALLOCATOR_H
