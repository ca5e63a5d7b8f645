// Helpers shared by the sparse tests: an allocator that counts what passes
// through it (and keeps, like an arena, every block it hands out when it
// answers canFree() false), a deterministic generator, and exception texts.
#ifndef DAVREL_TEST_SPARSE_UTIL_H
#define DAVREL_TEST_SPARSE_UTIL_H

#include <cstdint>
#include <cstdlib>
#include <new>
#include <set>
#include <string>

#include "allocator.h"
#include "dvexception.h"

namespace sparse_test {

class CountingAllocator : public Allocator
{
public:
    explicit CountingAllocator(bool canFree) : m_canFree(canFree) {}
    ~CountingAllocator() override
    {
        for (void* p : m_live)
            std::free(p);
    }
    CountingAllocator(const CountingAllocator&) = delete;
    CountingAllocator& operator=(const CountingAllocator&) = delete;

    bool canFree() const override
    {
        ++canFreeCalls;
        return m_canFree;
    }
    void* malloc(std::size_t size) override
    {
        failIfAsked();
        ++mallocs;
        void* p = std::malloc(size == 0 ? 1 : size);
        if (p == nullptr)
            throw std::bad_alloc();
        m_live.insert(p);
        return p;
    }
    void free(void* block) override
    {
        ++frees;
        if (block == nullptr)
            return;
        if (m_live.erase(block) != 1)
            ++foreignFrees;
        std::free(block);
    }
    void* realloc(void* block, std::size_t size) override
    {
        failIfAsked();
        ++reallocs;
        void* p = std::realloc(block, size == 0 ? 1 : size);
        if (p == nullptr)
            throw std::bad_alloc();
        m_live.erase(block);
        m_live.insert(p);
        return p;
    }

    std::size_t live() const { return m_live.size(); }
    // The next allocations after skip more succeed fail with std::bad_alloc.
    void failAfter(int skip) { m_failAfter = skip; }

    mutable int canFreeCalls = 0;
    int mallocs = 0;
    int frees = 0;
    int reallocs = 0;
    int foreignFrees = 0;

private:
    void failIfAsked()
    {
        if (m_failAfter < 0)
            return;
        if (m_failAfter == 0)
            throw std::bad_alloc();
        --m_failAfter;
    }

    bool m_canFree;
    int m_failAfter = -1;
    std::set<void*> m_live;
};

// A small deterministic generator (64-bit LCG), independent of rand().
class Rng
{
public:
    explicit Rng(std::uint64_t seed) : m_s(seed * 0x9e3779b97f4a7c15ULL + 1) {}
    std::uint64_t next()
    {
        m_s = m_s * 6364136223846793005ULL + 1442695040888963407ULL;
        return m_s >> 17;
    }
    std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(next() % n); }
    // Values with mixed signs and magnitudes, never 0.
    double value()
    {
        const std::uint64_t r = next();
        static const double scale[] = {1e-3, 1.0, 3.0, 1e3, 1e7};
        const double mant = static_cast<double>(r % 1000003) / 1000003.0 + 0.25;
        return ((r >> 25) & 1 ? -mant : mant) * scale[(r >> 27) % 5];
    }

private:
    std::uint64_t m_s;
};

template <class F>
std::string thrownText(F&& f, int* code = nullptr)
{
    try {
        f();
    } catch (const DvException& e) {
        if (code)
            *code = e.code();
        return e.what();
    }
    return std::string();
}

} // namespace sparse_test

#endif
