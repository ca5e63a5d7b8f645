#ifndef DAVREL_SPARSEVECTOR_H
#define DAVREL_SPARSEVECTOR_H

// davrel::SparseVector: a long vector of doubles of which only some entries
// are stored, as (index, value) pairs in ascending index order in a skip list
// whose memory comes from an Allocator. An index that is not stored reads as
// 0. It is the storage of every row and column of SparseMatrix.
//
// A row or column that a matrix product writes is held in a packed form
// instead: its indices and values in two sorted arrays that the matrix keeps
// for all of its rows (or columns) together; one that a matrix builds by
// appends alone keeps such arrays of its own, doubled as they fill. Every read serves both forms
// alike; the first write that changes the vector's entries in place (an
// insert, an erase, an append) turns it into a skip list first, all or nothing
// (a failed allocation leaves it packed and unchanged), and a write that
// replaces every entry simply leaves the packed form.
//
// Nothing compares indices with the size: callers keep them below it. None
// of the arithmetic compares or changes sizes; a result keeps its own size,
// allocator and number of link levels. A vector is used by one thread at a
// time; the level generator is each thread's own.

#include <dvtypes.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>

#include "allocator.h"

namespace davrel {

class SparseMatrix;
class Vector;

// The level generator of the skip lists. It has a private state, so that it
// never touches the C library's rand() of the process; each draw yields two
// random bits, nine draws per step of the underlying generator. Each thread
// has its own state (every thread starts from that of seed 0), so threads
// that each use their own sparse objects never share it.
class SkipListLevels
{
public:
    // Two random bits (0 to 3).
    static int rand4();
    // A node's level: the number of rand4() draws of 0 before the first other
    // one, at most cap, taking the same draws as that loop (and so the same
    // levels) without a branch per draw: the draws still held decide it at
    // once unless they are all 0 or used up.
    static int level(int cap)
    {
        State& g = s_state;
        const unsigned held = g.bitCount > 1 ? static_cast<unsigned>(g.randomBits) & ((1u << g.bitCount) - 1u) : 0u;
        if (held == 0)
            return levelFromNewDraws(cap);
        const int zeros = __builtin_ctz(held) / 2;
        const int level = zeros < cap ? zeros : cap;
        const int used = 2 * (level + 1); // one draw more than the level
        g.randomBits >>= used;
        g.bitCount -= used;
        return level;
    }
    // Restarts the calling thread's generator from seed, so that a test can
    // repeat a sequence of levels.
    static void seed(std::uint32_t seed);

private:
    // A 64-bit linear congruential generator and the draws of its last step
    // not used yet (bitCount bits of randomBits, two a draw).
    struct State {
        std::uint64_t state;
        int bitCount;
        int randomBits;
    };
    static int nextRandom();
    static int levelFromNewDraws(int cap);
    static inline thread_local State s_state = {0x853c49e6748fea9bULL, 0, 0};
};

// A skip list over the allocator. Every node is one allocation with room for
// the key, the value and the links of its own levels: a node of level L is
// linked on levels 0 to L and has L + 1 links (three nodes in four have one),
// the head maxLevels. Keys strictly ascend along every level. A search only
// follows a level-l link out of the head or a node it reached on level l or
// above, so it never reads past a node's last link.
//
// A node linked at a search (insertOrFind, insertOrAssign) is an allocation
// of its own. The nodes added behind the last one (append), the way sequences
// and copies build their results, are cut from blocks the list takes from the
// allocator, each twice as large as the one before, up to a limit: building a
// list of n nodes costs about
// log2(n) allocations instead of n, or one when the caller reserves room for
// them first. Such a node that is erased goes to a free list of its level
// and serves the next append of that level; the blocks go back to the
// allocator when the list is cleared or destroyed.
//
// A list that has never held a node allocates nothing: it reads through one
// shared empty head, and takes a head of its own (with the search arrays,
// and with the first block when it appends or reserves room) in one
// allocation when its first node comes.
template <class K, class V>
class SkipList
{
public:
    struct Node {
        K key;
        V value;
    };

    // An empty list reads through a shared empty head and allocates nothing;
    // its own head comes with its first node.
    SkipList(std::uint16_t maxLevels, Allocator* allocator) : SkipList(maxLevels, allocator, allocator->canFree()) {}
    // As above, with the allocator's canFree() answer given.
    SkipList(std::uint16_t maxLevels, Allocator* allocator, bool canFree)
        : m_maxLevels(maxLevels == 0 ? 1 : maxLevels), m_topLevel(0), m_tailValid(false), m_canFree(canFree),
          m_allocator(allocator), m_head(emptyHead())
    {
    }

    ~SkipList()
    {
        if (hasOwnHead())
            release(); // else it never held a node, nor a block
    }

    SkipList(const SkipList&) = delete;
    SkipList& operator=(const SkipList&) = delete;

    static Node* next(const Node* n, unsigned level = 0) { return links(n)[level]; }

    std::uint16_t maxLevels() const { return m_maxLevels; }
    int topLevel() const { return m_topLevel; }
    bool canFree() const { return m_canFree; }
    Allocator* allocator() const { return m_allocator; }
    Node* first() const { return links(m_head)[0]; }
    bool empty() const { return first() == nullptr; }

    // The first node whose key is not below k, or null.
    Node* lowerBound(K k) const
    {
        const Node* x = m_head;
        for (int l = m_topLevel; l >= 0; --l) {
            Node* y;
            while ((y = links(x)[l]) != nullptr && y->key < k)
                x = y;
        }
        return links(x)[0];
    }

    // The node with key k, or null.
    Node* find(K k) const
    {
        Node* n = lowerBound(k);
        return n != nullptr && n->key == k ? n : nullptr;
    }

    // The node with key k; a new node with value V() when k is absent. One
    // search serves both the lookup and the linking of a new node.
    Node* insertOrFind(K k)
    {
        ownHead(0);
        searchRecording(k);
        Node* n = links(update()[0])[0];
        if (n != nullptr && n->key == k)
            return n;
        return insertNew(k, V());
    }

    Node* insertOrAssign(K k, V v)
    {
        ownHead(0);
        searchRecording(k);
        Node* n = links(update()[0])[0];
        if (n != nullptr && n->key == k) {
            n->value = v;
            return n;
        }
        return insertNew(k, v);
    }

    // Adds (k, v) behind the last node; k must exceed every stored key
    // (nothing checks it). Keeps the last node of every level, so building a
    // list in key order never searches.
    void append(K k, V v)
    {
        if (!m_tailValid) {
            if (!hasOwnHead()) {
                // The first block of the doubling comes with the head.
                ownHead(kFirstBlockBytes);
                st().nextBlockBytes = 2 * kFirstBlockBytes;
            }
            Node* x = m_head;
            for (int l = m_topLevel; l >= 0; --l) {
                Node* y;
                while ((y = links(x)[l]) != nullptr)
                    x = y;
                tails()[l] = x;
            }
            m_tailValid = true;
        }
        const int level = drawLevel();
        Node* n = allocBlockNode(level); // a failed allocation links nothing
        n->key = k;
        n->value = v;
        if (level > m_topLevel) {
            m_topLevel = static_cast<std::int16_t>(level);
            tails()[level] = m_head;
        }
        Node** nl = links(n);
        for (int l = 0; l <= level; ++l) {
            links(tails()[l])[l] = n;
            nl[l] = nullptr;
            tails()[l] = n;
        }
    }

    // Appends the pairs next(k, v) gives until it returns false, each as
    // append() would (the same levels, nodes and links), with the last node
    // of every level and the free room of the block held in locals between
    // them. A failed allocation leaves the pairs appended so far.
    template <class Next>
    void appendAll(Next next)
    {
        K k;
        V v;
        if (!next(k, v))
            return;
        append(k, v);
        if (m_maxLevels > kLocalLevels) {
            while (next(k, v))
                append(k, v);
            return;
        }
        const int maxTop = m_maxLevels - 1;
        int top = m_topLevel;
        Node* tail[kLocalLevels];
        for (int l = 0; l <= top; ++l)
            tail[l] = tails()[l];
        char* at = st().blockAt;
        while (next(k, v)) {
            const int level = SkipListLevels::level(top < maxTop ? top + 1 : maxTop);
            const std::size_t bytes = nodeBytes(level);
            Node* n;
            if (freeLists()[level] == nullptr && static_cast<std::size_t>(st().blockEnd - at) >= bytes) {
                n = reinterpret_cast<Node*>(at);
                at += bytes;
            } else {
                // The list's own state first, should the allocation fail.
                st().blockAt = at;
                for (int l = 0; l <= top; ++l)
                    tails()[l] = tail[l];
                n = allocBlockNode(level);
                at = st().blockAt;
            }
            n->key = k;
            n->value = v;
            if (level > top) {
                top = level;
                m_topLevel = static_cast<std::int16_t>(level);
                tail[level] = m_head;
            }
            Node** nl = links(n);
            for (int l = 0; l <= level; ++l) {
                links(tail[l])[l] = n;
                nl[l] = nullptr;
                tail[l] = n;
            }
        }
        st().blockAt = at;
        for (int l = 0; l <= top; ++l)
            tails()[l] = tail[l];
    }

    // About count nodes are to be appended next: when the current block has
    // no room for them, a block of about their expected size is taken now (an
    // empty list's comes with its head, in one allocation), so that a row of
    // known length costs one allocation. Only memory is affected, never the
    // nodes.
    void reserve(std::size_t count)
    {
        if (count == 0 || count > kLargestBlockBytes)
            return;
        // Three nodes in four have one link; the expected number of links is 4/3.
        const std::size_t bytes = count * (sizeof(Node) + sizeof(Node*)) + (count + 2) / 3 * sizeof(Node*);
        if (static_cast<std::size_t>(st().blockEnd - st().blockAt) >= bytes)
            return;
        if (!hasOwnHead()) {
            ownHead(bytes);
            return;
        }
        addBlock(bytes, true);
    }

    // Removes every node with first <= key <= last.
    void eraseRange(K first, K last)
    {
        m_tailValid = false;
        if (empty())
            return;
        searchRecording(first);
        Node* x = links(update()[0])[0];
        // Level by level from the bottom, so that each erased node's value
        // ends up holding its own level (the free lists need it); the links
        // of the erased nodes themselves stay intact until they are freed.
        const bool inBlocks = st().blocks != nullptr;
        for (int l = 0; l <= m_topLevel; ++l) {
            Node* y = links(update()[l])[l];
            while (y != nullptr && !(last < y->key)) {
                if (inBlocks)
                    y->value = static_cast<V>(l);
                y = links(y)[l];
            }
            links(update()[l])[l] = y;
        }
        while (m_topLevel > 0 && links(m_head)[m_topLevel] == nullptr)
            --m_topLevel;
        if (m_canFree || inBlocks) {
            while (x != nullptr && !(last < x->key)) {
                Node* nx = links(x)[0];
                releaseNode(x);
                x = nx;
            }
        }
    }

    // As clear(), out of line, for a list known to hold nodes.
    __attribute__((noinline)) void clearOwned() { clear(); }

    // Removes every node; with an allocator that cannot free, the nodes stay
    // with it.
    void clear()
    {
        m_tailValid = false;
        m_topLevel = 0;
        if (!hasOwnHead())
            return; // nothing to give back, and the shared head is never written
        if (m_canFree && st().singles > 0) {
            Node* x = links(m_head)[0];
            while (x != nullptr) {
                Node* nx = links(x)[0];
                if (!inBlock(x))
                    m_allocator->free(x);
                x = nx;
            }
        }
        st().singles = 0;
        if (m_canFree) {
            for (Block* b = st().blocks; b != nullptr;) {
                Block* nb = b->next;
                if (b != st().headBlock)
                    m_allocator->free(b);
                b = nb;
            }
        }
        st().blocks = nullptr;
        st().blockAt = nullptr;
        st().blockEnd = nullptr;
        st().headBlock = nullptr; // its room is not used again
        st().nextBlockBytes = kFirstBlockBytes;
        for (unsigned l = 0; l < m_maxLevels; ++l) {
            links(m_head)[l] = nullptr;
            freeLists()[l] = nullptr;
        }
    }

    // Walks the list in ascending order and moves forward to any later key
    // through the upper levels, from where it last stood: a merge with a much
    // shorter list costs about log(distance) per step instead of the distance.
    class Cursor
    {
    public:
        explicit Cursor(const SkipList& s) : m_top(s.m_topLevel)
        {
            for (int l = 0; l <= m_top; ++l)
                m_path[l] = s.m_head;
            m_head = s.m_head;
            m_cur = links(s.m_head)[0];
        }
        Node* node() const { return m_cur; }
        void advance() { m_cur = links(m_cur)[0]; }
        // Moves to the first node whose key is not below k; k must exceed the
        // current node's key.
        void seek(K k)
        {
            Node* y = links(m_cur)[0];
            if (y == nullptr || !(y->key < k)) {
                m_cur = y;
                return;
            }
            Node* x = m_path[m_top];
            for (int l = m_top; l >= 0; --l) {
                Node* p = m_path[l];
                if (p != m_head && (x == m_head || x->key < p->key))
                    x = p;
                while ((y = links(x)[l]) != nullptr && y->key < k)
                    x = y;
                m_path[l] = x;
            }
            m_cur = links(x)[0];
        }

    private:
        Node* m_path[64];
        Node* m_head;
        Node* m_cur;
        int m_top;
    };

private:
    static Node** links(const Node* n) { return reinterpret_cast<Node**>(const_cast<Node*>(n) + 1); }

    // Gives back the nodes, the blocks and the head (out of line, so that
    // destroying a matrix's many empty lists stays a tight loop).
    __attribute__((noinline)) void release()
    {
        clear();
        if (m_canFree)
            m_allocator->free(&st());
    }

    // A block of nodes: this header, then the nodes one after the other.
    struct Block {
        Block* next;
        char* end;
    };
    // What a list with a head of its own keeps of its blocks, in front of
    // the head node in the head's allocation, so that the list object itself
    // stays small (a matrix holds one per row and column). The shared empty
    // head has one too, all zero, read but never written.
    struct State {
        Block* blocks; // the newest first
        Block* headBlock; // a block inside the head's allocation
        char* blockAt; // the free room of the newest block
        char* blockEnd;
        std::size_t nextBlockBytes;
        std::size_t singles; // linked nodes that are allocations of their own
    };
    struct EmptyHead {
        State state;
        Node node;
        Node* link;
    };
    State& st() const { return *(reinterpret_cast<State*>(m_head) - 1); }
    // The head's search arrays and free lists, behind its links.
    Node** update() const { return links(m_head) + m_maxLevels; }
    Node** tails() const { return links(m_head) + 2 * m_maxLevels; }
    // Per level: erased nodes of the blocks, linked on level 0.
    Node** freeLists() const { return links(m_head) + 3 * m_maxLevels; }
    static constexpr std::size_t kFirstBlockBytes = 64;
    static constexpr int kLocalLevels = 64; // levels appendAll holds in locals
    static constexpr std::size_t kLargestBlockBytes = 64 * 1024;

    static std::size_t nodeBytes(int level)
    {
        return sizeof(Node) + (static_cast<std::size_t>(level) + 1) * sizeof(Node*);
    }

    // A node of its own.
    Node* allocNode(int level)
    {
        Node* n = static_cast<Node*>(m_allocator->malloc(nodeBytes(level)));
        ++st().singles;
        return n;
    }

    // A node from the free list of its level, else cut from the current
    // block, else from a new block.
    Node* allocBlockNode(int level)
    {
        Node*& freed = freeLists()[level];
        if (freed != nullptr) {
            Node* n = freed;
            freed = links(n)[0];
            return n;
        }
        const std::size_t bytes = nodeBytes(level);
        if (static_cast<std::size_t>(st().blockEnd - st().blockAt) < bytes)
            addBlock(st().nextBlockBytes < bytes ? bytes : st().nextBlockBytes, false);
        Node* n = reinterpret_cast<Node*>(st().blockAt);
        st().blockAt += bytes;
        return n;
    }

    // A new current block with room for size bytes of nodes; the doubling
    // goes on from it unless it was reserved.
    void addBlock(std::size_t size, bool reserved)
    {
        Block* b = static_cast<Block*>(m_allocator->malloc(sizeof(Block) + size));
        linkBlock(b, size);
        if (!reserved && st().nextBlockBytes < kLargestBlockBytes)
            st().nextBlockBytes *= 2;
    }

    void linkBlock(Block* b, std::size_t size)
    {
        b->next = st().blocks;
        b->end = reinterpret_cast<char*>(b + 1) + size;
        st().blocks = b;
        st().blockAt = reinterpret_cast<char*>(b + 1);
        st().blockEnd = b->end;
    }

    // The shared head of every list that has never held a node: its level-0
    // link is null and nothing ever writes it.
    static Node* emptyHead()
    {
        static_assert(offsetof(EmptyHead, node) == sizeof(State), "the state lies right in front of the node");
        static EmptyHead head{};
        return &head.node;
    }

    bool hasOwnHead() const { return m_head != emptyHead(); }

    // Gives the list its own head when it reads through the shared one. The
    // block state, the head node, the two search arrays and the free lists
    // share one allocation, followed by a first block of blockBytes bytes
    // when asked.
    void ownHead(std::size_t blockBytes)
    {
        if (hasOwnHead())
            return;
        const std::size_t headBytes = sizeof(State) + sizeof(Node) + 4 * m_maxLevels * sizeof(Node*);
        char* p = static_cast<char*>(
            m_allocator->malloc(headBytes + (blockBytes > 0 ? sizeof(Block) + blockBytes : 0)));
        new (p) State{nullptr, nullptr, nullptr, nullptr, kFirstBlockBytes, 0};
        m_head = reinterpret_cast<Node*>(p + sizeof(State));
        for (unsigned l = 0; l < m_maxLevels; ++l) {
            links(m_head)[l] = nullptr;
            freeLists()[l] = nullptr;
        }
        if (blockBytes > 0) {
            st().headBlock = reinterpret_cast<Block*>(p + headBytes);
            linkBlock(st().headBlock, blockBytes);
        }
    }

    bool inBlock(const Node* n) const
    {
        const char* p = reinterpret_cast<const char*>(n);
        for (const Block* b = st().blocks; b != nullptr; b = b->next)
            if (p >= reinterpret_cast<const char*>(b + 1) && p < b->end)
                return true;
        return false;
    }

    // An unlinked node whose value holds its level (see eraseRange).
    void releaseNode(Node* n)
    {
        if (st().blocks != nullptr && inBlock(n)) {
            Node*& freed = freeLists()[static_cast<int>(n->value)];
            links(n)[0] = freed;
            freed = n;
        } else if (m_canFree) {
            m_allocator->free(n);
            --st().singles;
        }
    }

    void searchRecording(K k)
    {
        Node* x = m_head;
        for (int l = m_topLevel; l >= 0; --l) {
            Node* y;
            while ((y = links(x)[l]) != nullptr && y->key < k)
                x = y;
            update()[l] = x;
        }
    }

    // A new node's level: each further level with probability 1/4, below
    // maxLevels and at most one above the current top level, which it raises.
    int drawLevel()
    {
        const int top = m_maxLevels - 1;
        return SkipListLevels::level(m_topLevel < top ? m_topLevel + 1 : top);
    }

    // Links a new node after the predecessors the last search recorded.
    Node* insertNew(K k, V v)
    {
        m_tailValid = false;
        const int level = drawLevel();
        Node* n = allocNode(level); // a failed allocation links nothing
        n->key = k;
        n->value = v;
        if (level > m_topLevel) {
            m_topLevel = static_cast<std::int16_t>(level);
            update()[level] = m_head;
        }
        Node** nl = links(n);
        for (int l = 0; l <= level; ++l) {
            nl[l] = links(update()[l])[l];
            links(update()[l])[l] = n;
        }
        return n;
    }

    // The small members first, in one word.
    std::uint16_t m_maxLevels;
    std::int16_t m_topLevel;
    bool m_tailValid;
    bool m_canFree;
    Allocator* m_allocator;
    Node* m_head;
};

class SparseVector
{
public:
    typedef SkipList<unsigned long, double> List;
    typedef List::Node Node;

    // An empty vector of that size; a null allocator means defaultAllocator.
    SparseVector(std::size_t size, Allocator* allocator);
    // Same size and allocator; every entry copied, stored zeros included.
    SparseVector(const SparseVector& other);
    // Takes other's entries and size; the allocator and the number of link
    // levels stay. Nothing on self-assignment.
    SparseVector& operator=(const SparseVector& other);
    // Takes v's size and every element that is not exactly 0 (NaN is stored).
    SparseVector& operator=(const DvVector& v);
    ~SparseVector()
    {
        if (m_ownCapacity != 0)
            releaseOwnArrays();
    }

    std::size_t size() const { return m_size; }
    Allocator* allocator() const { return m_list.allocator(); }
    // Link levels of every node: 1 for a size up to 1, else 1 + the smallest
    // k >= 1 with 4^k >= size.
    static std::uint16_t levelsForSize(std::size_t size);
    std::uint16_t maxLevels() const { return m_list.maxLevels(); }
    int topLevel() const { return m_list.topLevel(); }

    // --- Element access and structure ----------------------------------------
    // The stored value at i, or 0.
    double operator[](std::size_t i) const;
    // The stored value at i; an absent index is first stored as 0, so that
    // even a read through this form creates an entry.
    double& operator[](std::size_t i);
    // Entries at n and above are erased when n is below the size.
    void resize(std::size_t n);
    void setZero();
    // Erases [start, start + count - 1]; a count of 0 erases nothing.
    void setSub_zero(std::size_t start, std::size_t count);
    // v[dstStart .. dstStart + count - 1] = this[srcStart .. srcStart + count - 1];
    // v is not resized.
    void getSubVector(Vector& v, std::size_t dstStart, std::size_t count, std::size_t srcStart) const;
    // Replaces [dstStart, dstStart + count - 1] by src's entries at srcStart ...
    // (stored zeros included); src may be this vector.
    void setSubVector(const SparseVector& src, std::size_t dstStart, std::size_t count, std::size_t srcStart);
    // As above from dense v, storing only values that are not exactly 0.
    void setSubVector(const DvVector& v, std::size_t dstStart, std::size_t count, std::size_t srcStart);
    // fn(context, index, value) for every stored entry in ascending order.
    void forEach(void* context, void (*fn)(void*, std::size_t, double)) const;

    // --- Reductions and products -----------------------------------------------
    double sumVal() const;
    double cartesianLength() const;
    // Divides by the length L and returns it; below 1e-16 the vector is
    // cleared and 0 returned.
    double setNormalizeSelf();
    double dotProduct(const SparseVector& other) const;
    // Sum over stored entries of values[stride * index] * value.
    double dotProduct(const double* values, std::size_t stride) const;
    double dotProduct(const DvVector& v) const;

    // --- Arithmetic -----------------------------------------------------------
    // Sums that come out 0 stay stored; any operand may be this vector.
    void isSelfAddVec(const SparseVector& b);
    void isSelfSubVec(const SparseVector& b);
    void isSelfAddScaMulVec(double s, const SparseVector& b);
    void isSelfMulSca(double s);
    void isSelfNegVec();
    void setNegVec(const SparseVector& a);
    void setVecAddVec(const SparseVector& a, const SparseVector& b);
    void setVecSubVec(const SparseVector& a, const SparseVector& b);
    void setScaMulVecAddScaMulVec(double sa, const SparseVector& a, double sb, const SparseVector& b);
    // m * v; needs m's row index (DvException otherwise); v may be this
    // vector.
    void setMatMulVec(const SparseMatrix& m, const SparseVector& v);

private:
    friend class SparseMatrix;

    // As the public constructor, with levelsForSize(size) and the allocator's
    // canFree() answer given (a matrix makes many vectors of one size at once).
    SparseVector(std::size_t size, Allocator* allocator, std::uint16_t levels, bool canFree)
        : m_list(levels, allocator, canFree), m_size(size)
    {
    }

    // The packed form (see above): m_packedCount > 0 entries at m_packedKeys
    // and m_packedValues, the list then empty. The arrays belong to the matrix
    // (rows may share their indices, never their values), or, for a vector
    // that a matrix builds by appends, to the vector: one allocation of room
    // for m_ownCapacity entries (indices, then values).
    bool packed() const { return m_packedCount != 0; }
    // Takes count > 0 entries in the packed form; the vector must be empty.
    void setPacked(const std::size_t* keys, double* values, std::size_t count)
    {
        m_packedKeys = keys;
        m_packedValues = values;
        m_packedCount = count;
    }
    void dropPacked()
    {
        if (m_ownCapacity != 0)
            releaseOwnArrays();
        m_packedKeys = nullptr;
        m_packedValues = nullptr;
        m_packedCount = 0;
    }
    void releaseOwnArrays();
    // Room for one more entry in arrays of its own (std::bad_alloc: nothing
    // changes).
    void growOwnArrays();
    // Turns a packed vector into a skip list of the same entries; on a failed
    // allocation it stays packed, unchanged (std::bad_alloc).
    void unpack()
    {
        if (packed())
            unpackEntries();
    }
    void unpackEntries();
    // Empties the vector, whichever form it has.
    void clearEntries()
    {
        if (packed())
            dropPacked(); // the list is empty
        else if (!m_list.empty())
            m_list.clearOwned();
    }
    // Number of stored entries (counts a list's nodes).
    std::size_t entryCount() const;
    // f(index, value) for every entry in ascending order.
    template <class F>
    void visit(F f) const
    {
        if (packed()) {
            for (std::size_t i = 0; i < m_packedCount; ++i)
                f(m_packedKeys[i], m_packedValues[i]);
            return;
        }
        for (const Node* n = m_list.first(); n != nullptr; n = List::next(n))
            f(n->key, n->value);
    }
    // f(index, value) for the entries with from <= index < from + count.
    template <class F>
    void visitRange(std::size_t from, std::size_t count, F f) const
    {
        if (packed()) {
            std::size_t i = packedLowerBound(from);
            for (; i < m_packedCount && m_packedKeys[i] - from < count; ++i)
                f(m_packedKeys[i], m_packedValues[i]);
            return;
        }
        for (const Node* n = m_list.lowerBound(from); n != nullptr && n->key - from < count; n = List::next(n))
            f(n->key, n->value);
    }
    // The position of the first packed index not below k.
    std::size_t packedLowerBound(std::size_t k) const
    {
        std::size_t lo = 0, hi = m_packedCount;
        while (lo < hi) {
            const std::size_t mid = lo + (hi - lo) / 2;
            if (m_packedKeys[mid] < k)
                lo = mid + 1;
            else
                hi = mid;
        }
        return lo;
    }
    // Walks the entries of either form in ascending order.
    class Reader
    {
    public:
        explicit Reader(const SparseVector& v)
            : m_key(v.m_packedKeys), m_end(v.m_packedKeys + v.m_packedCount), m_value(v.m_packedValues),
              m_node(v.packed() ? nullptr : v.m_list.first()), m_packed(v.packed())
        {
        }
        bool done() const { return m_packed ? m_key == m_end : m_node == nullptr; }
        std::size_t key() const { return m_packed ? *m_key : m_node->key; }
        double value() const { return m_packed ? *m_value : m_node->value; }
        void advance()
        {
            if (m_packed) {
                ++m_key;
                ++m_value;
            } else {
                m_node = List::next(m_node);
            }
        }

    private:
        const std::size_t* m_key;
        const std::size_t* m_end;
        const double* m_value;
        const Node* m_node;
        bool m_packed;
    };

    // In-place merge adding contribution(b's value) at every index of b.
    template <class F>
    void mergeInPlace(const SparseVector& b, F contribution);
    // Clears and rebuilds from a and b (neither may be this vector).
    template <class FA, class FB, class FAB>
    void mergeAppend(const SparseVector& a, const SparseVector& b, FA onlyA, FB onlyB, FAB both);
    // Behind the last entry: into the vector's own arrays when it holds no
    // list (nor arrays of a matrix), else into the list.
    void appendEntry(std::size_t i, double v)
    {
        if (m_packedCount == m_ownCapacity && (m_ownCapacity != 0 || m_list.empty()))
            growOwnArrays();
        if (m_ownCapacity != 0) {
            const_cast<std::size_t*>(m_packedKeys)[m_packedCount] = i;
            m_packedValues[m_packedCount] = v;
            ++m_packedCount;
            return;
        }
        unpack();
        m_list.append(i, v);
    }
    // Whether appendEntry() may have to turn the vector into a list first.
    bool appendUnpacks() const { return packed() && m_ownCapacity == 0; }
    void reserveEntries(std::size_t count) { m_list.reserve(count); }
    template <class Next>
    void appendEntries(Next next)
    {
        m_list.appendAll(next);
    }

    // The packed form's members first, so that a read finds them on the
    // cache line of the list's head pointer.
    std::size_t m_packedCount = 0;
    const std::size_t* m_packedKeys = nullptr;
    double* m_packedValues = nullptr;
    std::size_t m_ownCapacity = 0;
    List m_list;
    std::size_t m_size;
};

} // namespace davrel

#endif // DAVREL_SPARSEVECTOR_H
