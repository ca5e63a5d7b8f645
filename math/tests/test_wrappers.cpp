// The header-inline value wrappers and DvException.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "dvexception.h"
#include "dvtypes.h"

namespace {

// Clears the failure counter after each test, so that one which stops early with failures still
// armed does not upset the tests after it.
struct NoFailures : ::testing::Test {
    void TearDown() override { dvtypes_testFailAllocations(0); }
};

// TEST_F takes the fixture name as the suite name, so the tests are reported under Wrappers.
typedef NoFailures Wrappers;

TEST_F(Wrappers, StringConstructions)
{
    struct Case {
        const char* label;
        DvString s;
        // The expected count includes the terminating NUL, so "abc" gives 4, while a string
        // without characters has count 0 and no storage.
        DvSize count;
        const char* text;
        bool storage;
    };
    const Case cases[] = {
        {"nullptr", DvString(static_cast<const char*>(nullptr)), 0, "", false},
        {"empty literal", DvString(""), 0, "", false},
        {"NUL first", DvString("\0abc"), 0, "", false},
        {"empty std::string", DvString(std::string()), 0, "", false},
        {"abc", DvString("abc"), 4, "abc", true},
        {"std::string abc", DvString(std::string("abc")), 4, "abc", true},
        {"default", DvString(), 0, "", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.s.count, c.count) << c.label;
        // Also covers the empty strings, where data is null but c_str() must still return a
        // readable "".
        EXPECT_STREQ(c.s.c_str(), c.text) << c.label;
        EXPECT_EQ(c.s.data != nullptr, c.storage) << c.label;
        // The descriptor has to be set even when nothing was stored, as later appends work on the
        // same record.
        EXPECT_EQ(c.s.descriptor, &g_dvStringDescriptor) << c.label;
        std::ostringstream os;
        os << c.s;
        EXPECT_EQ(os.str(), c.text) << c.label;
    }
}

TEST_F(Wrappers, StringAppendOperator)
{
    DvString s("abc");
    void* before = s.data;
    // Appending null or empty text must leave the string as it is, without even moving its
    // storage.
    s << nullptr;
    s << "";
    EXPECT_EQ(s.data, before);
    EXPECT_EQ(s.count, 4u);
    s << "xyz";
    // Three characters, three more and one NUL make 7; keeping the first terminator would make 8
    // and cut the text at "abc".
    EXPECT_EQ(s.count, 7u);
    EXPECT_STREQ(s.c_str(), "abcxyz");
    // Starts without storage: the first append brings the count to 3, the second to 6.
    DvString e;
    (e << "12") << "345";
    EXPECT_STREQ(e.c_str(), "12345");
    EXPECT_EQ(e.count, 6u);
    const char literal[] = "tail";
    DvString t;
    t << literal;
    EXPECT_NE(t.data, static_cast<const void*>(literal)); // appended into owned storage
    EXPECT_STREQ(literal, "tail");
}

TEST_F(Wrappers, StreamWritesUpToTheNul)
{
    DvString s("abc");
    // The count stays 4, but the output ends at the new NUL, so only "a" comes before the bar.
    static_cast<char*>(s.data)[1] = '\0';
    std::ostringstream os;
    os << s << "|";
    EXPECT_EQ(os.str(), "a|");
}

TEST_F(Wrappers, SelfAssignmentAllocatesNothing)
{
    DvString s("abc");
    DvStringArray a;
    a.push_back(s);
    DvIntArray ints(4);
    void* ps = s.data;
    void* pa = a.data;
    // With so many failures armed, a self-assignment that allocated at all would throw.
    dvtypes_testFailAllocations(1000);
    EXPECT_NO_THROW(s = s);
    EXPECT_NO_THROW(a = a);
    EXPECT_NO_THROW(ints = ints);
    dvtypes_testFailAllocations(0);
    // The same pointers as before show that the storage was neither released nor replaced.
    EXPECT_EQ(s.data, ps);
    EXPECT_EQ(a.data, pa);
    EXPECT_STREQ(s.c_str(), "abc");
    EXPECT_STREQ(a[0].c_str(), "abc");
}

TEST_F(Wrappers, BadAllocPaths)
{
    DvString abc("abc");
    // One armed failure is used up by one allocation, so it is set again before each attempt; abc
    // itself was built earlier, while allocation still worked.
    dvtypes_testFailAllocations(1);
    EXPECT_THROW(DvString("abc"), std::bad_alloc);
    dvtypes_testFailAllocations(1);
    EXPECT_THROW(DvString(std::string("abc")), std::bad_alloc);
    dvtypes_testFailAllocations(1);
    // The named variable matters: DvString(abc) as a statement would declare a new variable abc
    // instead of copying the string.
    EXPECT_THROW({ DvString copy(abc); }, std::bad_alloc);
    {
        DvString s("abc");
        dvtypes_testFailAllocations(1);
        // The 23 added characters need new storage, and that allocation is the one that fails. The
        // string is then destroyed in its failed state at the end of the block.
        EXPECT_THROW(s << "defghijklmnopqrstuvwxyz", std::bad_alloc);
    }
    dvtypes_testFailAllocations(1);
    // A null source asks for zero-filled elements, so storage is still needed and the failure
    // shows.
    EXPECT_THROW(DvArray(&g_dvByteArrayDescriptor, 3, nullptr), std::bad_alloc);
    dvtypes_testFailAllocations(1);
    EXPECT_THROW(DvMatrix(2, 2, 0, nullptr), std::bad_alloc);

    // empty requests never throw
    dvtypes_testFailAllocations(1000);
    EXPECT_NO_THROW(DvString(static_cast<const char*>(nullptr)));
    EXPECT_NO_THROW(DvString(""));
    EXPECT_NO_THROW(DvString(std::string()));
    EXPECT_NO_THROW(DvArray(&g_dvByteArrayDescriptor, 0, nullptr));
    EXPECT_NO_THROW(DvMatrix(0, 5, 0, nullptr));
    {
        DvString e;
        EXPECT_NO_THROW(e << "");
        EXPECT_NO_THROW(e << nullptr);
        DvByteArray b;
        EXPECT_NO_THROW(b.reserve(0));
        EXPECT_NO_THROW(b.resize(0));
        EXPECT_NO_THROW(b.insert(nullptr, 0, 0));
        DvByteArray other;
        EXPECT_NO_THROW(b.append(other));
        EXPECT_NO_THROW(b = other);
        // An exception built from an empty string has no text to copy and therefore needs no
        // allocation.
        EXPECT_NO_THROW({ DvException ex(e); });
    }
    dvtypes_testFailAllocations(0);

    // the text copy of an exception can fail
    dvtypes_testFailAllocations(1);
    EXPECT_THROW(DvException(7, abc), std::bad_alloc);
    dvtypes_testFailAllocations(1);
    // Needs a variable name, since DvException(abc) alone would declare abc rather than pass it.
    EXPECT_THROW(DvException ex(abc), std::bad_alloc);
    dvtypes_testFailAllocations(0);
}

TEST_F(Wrappers, ArrayConstructorFromDescriptor)
{
    const uint8_t bytes[] = {9, 8, 7};
    DvArray a(&g_dvByteArrayDescriptor, 3, bytes);
    EXPECT_EQ(a.count, 3u);
    EXPECT_EQ(a.descriptor, &g_dvByteArrayDescriptor);
    EXPECT_EQ(static_cast<uint8_t*>(a.data)[2], 7);
    DvArray b(a);
    // The copy has equal elements in storage of its own.
    EXPECT_NE(b.data, a.data);
    EXPECT_EQ(DvArray_compare(&a, &b), 0);
    DvArray z;
    EXPECT_EQ(z.data, nullptr);
    EXPECT_EQ(z.count, 0u);
    EXPECT_EQ(z.reserved, 0u);
    EXPECT_EQ(z.flags, 0u);
    // A plain DvArray starts without a descriptor, unlike a default DvString.
    EXPECT_EQ(z.descriptor, nullptr);
}

TEST_F(Wrappers, MatrixConstructor)
{
    // One zero dimension clears the whole shape, so 5 x 0 is expected as 0 x 0. A stride of 0
    // becomes the column count, while a given 7 is kept.
    struct Case {
        DvSize rows, cols, stride, expRows, expCols, expStride;
        bool storage;
    } cases[] = {
        {0, 5, 0, 0, 0, 0, false}, {5, 0, 0, 0, 0, 0, false}, {2, 3, 0, 2, 3, 3, true}, {2, 3, 7, 2, 3, 7, true},
    };
    for (const Case& c : cases) {
        DvMatrix m(c.rows, c.cols, c.stride, nullptr);
        EXPECT_EQ(m.rows, c.expRows);
        EXPECT_EQ(m.cols, c.expCols);
        EXPECT_EQ(m.stride, c.expStride);
        EXPECT_EQ(m.data != nullptr, c.storage);
    }
    const double src[] = {1, 2, 3, 4};
    DvMatrix m(2, 2, 0, src);
    // Rows are stored one after another with stride 2, so index 3 is element (1, 1).
    EXPECT_EQ(m.data[3], 4.0);
}

TEST_F(Wrappers, ExceptionCodesAndTexts)
{
    DvException a(DvString("plain message"));
    // Without a code of its own the exception gets 256.
    EXPECT_EQ(a.code(), 256);
    EXPECT_EQ(a.m_code, 256);
    EXPECT_STREQ(a.what(), "plain message");

    DvException b(41, DvString("Not enough data to deserialize SettingsFile"));
    EXPECT_EQ(b.code(), 41);
    EXPECT_STREQ(b.what(), "Not enough data to deserialize SettingsFile");
    EXPECT_STREQ(b.text().c_str(), "Not enough data to deserialize SettingsFile");

    const DvString empties[] = {DvString(static_cast<const char*>(nullptr)), DvString(""), DvString(std::string())};
    for (const DvString& e : empties) {
        DvException x(e);
        EXPECT_EQ(x.code(), 256);
        // An assertion that ends the test, because the next line reads through the pointer.
        ASSERT_NE(x.what(), nullptr);
        EXPECT_EQ(x.what()[0], '\0');
    }

    // a copy is deep
    DvException c(b);
    // Separate text storage lets the copy outlive the original.
    EXPECT_NE(c.m_text.data, b.m_text.data);
    EXPECT_STREQ(c.what(), b.what());
    EXPECT_EQ(c.code(), 41);
}

TEST_F(Wrappers, ThrowMathErrorText)
{
    // The text is signature, one space and message; with an empty message the space stays at the
    // end.
    struct Case {
        const char* signature;
        const char* message;
        const char* text;
    } cases[] = {
        {"void davrel::Matrix::changeSize(DvSize, DvSize)", "resizing of this object is not allowed",
         "void davrel::Matrix::changeSize(DvSize, DvSize) resizing of this object is not allowed"},
        {"void davrel::Matrix::setTransposeSelf()", "Resizing of this object is not allowed",
         "void davrel::Matrix::setTransposeSelf() Resizing of this object is not allowed"},
        {"bool davrel::Matrix::setCholesky(bool)", "", "bool davrel::Matrix::setCholesky(bool) "},
    };
    for (const Case& c : cases) {
        try {
            davrel::throwMathError(c.signature, c.message);
            // Reached only if throwMathError returns, which counts as a failure.
            FAIL() << "no exception";
        } catch (const DvException& e) {
            EXPECT_EQ(e.code(), 256);
            EXPECT_STREQ(e.what(), c.text);
            // The count includes the terminating NUL, hence one more than strlen.
            EXPECT_EQ(e.text().count, std::strlen(c.text) + 1);
        }
    }
    // also caught as a std::exception
    try {
        davrel::throwMathError("void f()", "m");
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "void f() m");
    }
}

} // namespace
