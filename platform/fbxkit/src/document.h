// The FBX document as a tree of elements, shared by the binary and the ASCII
// encoder. Large arrays (key times and values) are not copied: they point
// into the curves' own storage and are converted while they are written.
#pragma once

#include "fbxkit/fbxkit.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace fbxkit::detail {

struct Array {
    char type = 'i';               // 'i' int32, 'l' int64, 'f' float, 'd' double
    size_t count = 0;
    const void* data = nullptr;    // contiguous elements of `type`
    bool fileTime = false;         // 'l' only: kit time counts, written as file time
    std::vector<int32_t> ownedI32; // small arrays held by the element itself
    std::vector<float> ownedF32;
    size_t elementSize() const { return type == 'l' || type == 'd' ? 8 : 4; }
};

struct Prop {
    // 'C' bool, 'Y' int16, 'I' int32, 'L' int64, 'F' float, 'D' double,
    // 'S' string, 'R' raw bytes, 'N' object name (s = name, s2 = class),
    // 'i' 'l' 'f' 'd' arrays.
    char type = 'I';
    long long i = 0;
    double d = 0.0;
    std::string s, s2;
    std::shared_ptr<Array> array;
};

struct Element {
    std::string name;
    std::vector<Prop> props;
    std::vector<Element> children;
    // A scope even without children: the binary form ends it with a null
    // record, the ASCII form writes braces.
    bool block = false;
    uint64_t size = 0;  // binary record size, filled by the encoder

    bool nested() const { return block || !children.empty(); }
    Element& add(const std::string& childName)
    {
        children.push_back(Element{});
        children.back().name = childName;
        return children.back();
    }
    Element& i32(int v) { Prop p; p.type = 'I'; p.i = v; props.push_back(std::move(p)); return *this; }
    Element& i64(long long v) { Prop p; p.type = 'L'; p.i = v; props.push_back(std::move(p)); return *this; }
    Element& f64(double v) { Prop p; p.type = 'D'; p.d = v; props.push_back(std::move(p)); return *this; }
    Element& boolean(bool v) { Prop p; p.type = 'C'; p.i = v ? 1 : 0; props.push_back(std::move(p)); return *this; }
    Element& str(const std::string& v) { Prop p; p.type = 'S'; p.s = v; props.push_back(std::move(p)); return *this; }
    Element& raw(const std::string& v) { Prop p; p.type = 'R'; p.s = v; props.push_back(std::move(p)); return *this; }
    Element& objectName(const std::string& name, const std::string& cls)
    {
        Prop p; p.type = 'N'; p.s = name; p.s2 = cls; props.push_back(std::move(p)); return *this;
    }
    Element& array(std::shared_ptr<Array> a)
    {
        Prop p; p.type = a->type; p.array = std::move(a); props.push_back(std::move(p)); return *this;
    }
};

// The whole document of `scene`, top-level elements in file order.
std::vector<Element> buildDocument(const FbxScene& scene, const std::string& fileName, bool binary);

// Buffered output to the descriptor of a stdio stream (whose own buffer
// stays empty), every write checked and continued after a short write or
// EINTR; remembers the first failure's errno. With `writeBackEarly`, for a
// file that is synced once it is complete, the kernel is asked to start
// writing each finished stretch of the file to the disk (sync_file_range)
// while the next is written, so that the final sync waits only for the
// last; a file system or descriptor that cannot do so is left to the sync.
class Output {
public:
    explicit Output(std::FILE* file, bool writeBackEarly = false);
    void write(const void* data, size_t n);
    void put(char c)
    {
        if (m_used == kCapacity)
            drain();
        m_buffer[m_used++] = c;
    }
    // Room for at least `n` bytes in the buffer (n <= capacity), and a
    // pointer to it; commit() the bytes actually used.
    char* reserve(size_t n)
    {
        if (kCapacity - m_used < n)
            drain();
        return m_buffer.get() + m_used;
    }
    void commit(size_t n) { m_used += n; }
    // Writes out what is buffered and flushes the stream; false on failure.
    bool finish();
    bool ok() const { return m_error == 0; }
    int error() const { return m_error; }
    uint64_t written() const { return m_total + m_used; }
    static constexpr size_t kCapacity = 1 << 20;
    static constexpr size_t kDirect = 1 << 18;
    // The stretch handed to the disk at a time.
    static constexpr uint64_t kWriteBackStretch = uint64_t(8) << 20;

private:
    void drain();
    // Writes `n` bytes straight to the descriptor, then starts the
    // write-back of the stretches that are complete.
    void emit(const void* data, size_t n);
    std::FILE* m_file;
    bool m_writeBack;
    uint64_t m_writtenBack = 0;  // bytes from the start handed to the disk
    std::unique_ptr<char[]> m_buffer;
    size_t m_used = 0;
    uint64_t m_total = 0;
    int m_error = 0;
};

// Encoders; false when the output failed (see Output::error) or, for the
// binary form, when the document exceeds the 32-bit offsets of FBX 7.4
// (`tooLarge` set).
bool writeBinary(std::vector<Element>& document, Output& out, bool& tooLarge);
bool writeAscii(const std::vector<Element>& document, Output& out);

}  // namespace fbxkit::detail
