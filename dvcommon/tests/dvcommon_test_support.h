// Value builders and settings-tree helpers shared by the common library's
// tests. Each test file is its own executable, so everything here is inline.
#ifndef DVCOMMON_TEST_SUPPORT_H
#define DVCOMMON_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "davrel_settings.h"
#include "modules/journal_test_support.h"
#include "davrel_variant.h"

namespace dvtest {

inline davrel::Matrix mat(DvSize r, DvSize c, std::vector<double> v) { return davrel::Matrix(r, c, v.data()); }

inline davrel::Vector vec(std::vector<double> v)
{
    return davrel::Vector(v.size(), v.empty() ? nullptr : v.data());
}

// A 2 x 3 tensor holding 1..6 in storage order.
inline davrel::Tensor tensor23()
{
    DvSize e[2] = {2, 3};
    davrel::Tensor t(2, e);
    for (int i = 0; i < 6; ++i)
        t.data()[i] = i + 1;
    return t;
}

inline davrel::IntList ints(std::vector<unsigned> v)
{
    davrel::IntList l;
    for (unsigned x : v)
        l.append(x);
    return l;
}

// Labels set through the label assignment (which stops at blanks).
inline davrel::LabelList labels(std::vector<std::string> v)
{
    davrel::LabelList l;
    for (auto& s : v) {
        davrel::Label x;
        x = s.c_str();
        l.append(x);
    }
    return l;
}

inline davrel::MatrixArray arrayOf(std::vector<davrel::Matrix> ms)
{
    davrel::MatrixArray a;
    a.matrices = ms;
    return a;
}

// A settings tree with one value of every kind, three levels deep; the
// quaternion is the caller's.
inline davrel::SettingsFile everyKindTree(const DvQuaternion& q)
{
    using davrel::Variant;
    davrel::SettingsFile t;
    t.setSetting("b", Variant(true));
    t.setSetting("i", Variant(-7));
    t.setSetting("j", Variant(static_cast<long>(1) << 40));
    t.setSetting("f", Variant(0.1));
    t.setSetting("one.s", Variant("short text"));
    t.setSetting("one.t", Variant(std::string(300, 'x')));
    const double m[6] = {1, 2, 3, 4, 5, 6.5};
    t.setSetting("one.two.m", Variant(DvMatrix(2, 3, 0, m)));
    const double v[3] = {1.5, -2, 3};
    t.setSetting("one.two.v", Variant(v, 3));
    t.setSetting("one.two.three.q", Variant(q));
    const DvSize extents[2] = {2, 2};
    davrel::Tensor y(2, extents);
    for (int k = 0; k < 4; ++k)
        y.data()[k] = k * 0.25;
    t.setSetting("one.two.three.y", Variant(y));
    const int32_t intValues[3] = {1, -2, 3};
    t.setSetting("L", Variant(DvIntArray(3, intValues)));
    DvStringArray names;
    names.push_back(DvString("alpha"));
    names.push_back(DvString("beta"));
    t.setSetting("one.u", Variant(names));
    const uint8_t raw[4] = {0, 1, 0xFE, 0xFF};
    t.setSetting("one.two.n", Variant(davrel::BinaryObject(4, raw)));
    davrel::MatrixArray a(2, 2, 2);
    a[0](0, 0) = 1;
    a[1](1, 1) = 2;
    t.setSetting("one.two.three.a", Variant(a));
    t.setSetting("Mixed.Case.Name", Variant(3u));
    return t;
}

enum class Kinds { Compare, Ignore };

// Both trees hold the same names with equal values; with Kinds::Compare the
// value kinds must match too (equality alone lets short and long texts meet).
inline void expectSameValues(const davrel::SettingsFile& a, const davrel::SettingsFile& b, Kinds kinds)
{
    davrel::SettingsFile::SortedValueMap va;
    davrel::SettingsFile::SortedValueMap vb;
    a.getAll(va, "");
    b.getAll(vb, "");
    ASSERT_EQ(va.size(), vb.size());
    for (auto ia = va.begin(), ib = vb.begin(); ia != va.end(); ++ia, ++ib) {
        EXPECT_EQ(ia->first, ib->first);
        if (kinds == Kinds::Compare) {
            EXPECT_EQ(ia->second.type, ib->second.type) << ia->first;
        }
        EXPECT_TRUE(ia->second == ib->second) << ia->first;
    }
}

// A fresh directory for one test under $DAVREL_TEST_TMP (or /tmp), removed
// when the test program ends.
inline std::string tmpDir(const char* test)
{
    const char* base = std::getenv("DAVREL_TEST_TMP");
    mkdir(base ? base : "/tmp", 0755);
    std::string dir = std::string(base ? base : "/tmp") + "/settings_" + test + "_" + std::to_string(getpid());
    if (mkdir(dir.c_str(), 0755) == 0)
        journaltest::removeAtExit(dir);
    return dir;
}

} // namespace dvtest

#endif
