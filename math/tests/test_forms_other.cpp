// Debugging display, stream, python and MAT-file forms of the math values.
// The python form is evaluated by python3 and the MAT-files are read back by
// scipy.io.loadmat; both are compared value by value.

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include "davrel_matrix.h"
#include "davrel_quaternion.h"
#include "davrel_vector.h"

namespace fs = std::filesystem;

namespace {

using davrel::Matrix;
using davrel::Quaternion;
using davrel::Vector;

// display() is given no buffer length, so the 4096 bytes must hold the largest matrix shown in
// these tests. That is 101 x 1: a 14 byte heading and 101 lines of 17 bytes, 1731 bytes and the
// NUL. A larger matrix here needs a larger buffer. The returned string ends at the first NUL.
std::string displayOf(const Matrix& m)
{
    std::vector<char> buf(4096);
    m.display(buf.data());
    return buf.data();
}

// --- Display ---------------------------------------------------------------------

TEST(FormsDisplay, OneRowMatrix)
{
    // Each cell is a space and the number right-aligned in 8 columns, so 1 takes nine characters.
    // A single row gets plain square brackets instead of the box bytes.
    const double v[] = {1, 2};
    EXPECT_EQ(displayOf(Matrix(1, 2, v)), "Matrix 1,2:\n0 [        1        2 ]\n");
}

TEST(FormsDisplay, BoxBracketsOfSeveralRows)
{
    // Numbers carry seven significant digits. 123456789 becomes 1.234568e+08, which is 12
    // characters wide: the column is pushed out of line rather than the number cut. Negative zero
    // keeps its sign.
    const double v[] = {3.14159265, -1e-10, 123456789, 0.5, -0.0, 1e300};
    EXPECT_EQ(displayOf(Matrix(3, 2, v)), "Matrix 3,2:\n"
                                          "0 \xDA 3.141593   -1e-10 \xBF\n"
                                          "1 \xB3 1.234568e+08      0.5 \xB3\n"
                                          "2 \xC0       -0   1e+300 \xD9\n");
    // With two rows there is a first and a last one but none between, so the \xB3 bracket does not
    // occur. In these literals the space or newline after each \x escape also ends it; a hex digit
    // placed there would be taken into the escape.
    const double w[] = {1, 2};
    EXPECT_EQ(displayOf(Matrix(2, 1, w)), "Matrix 2,1:\n0 \xDA        1 \xBF\n1 \xC0        2 \xD9\n");
}

TEST(FormsDisplay, RowIndexWidthsAndEmptyShapes)
{
    // The index is zero-padded to the width of the largest index, rows - 1, not of the row count.
    // 11 rows end at 10 and need two digits, 101 rows end at 100 and need three.
    Matrix eleven(11, 1);
    const std::string d11 = displayOf(eleven);
    const std::string first = "Matrix 11,1:\n00 \xDA        0 \xBF\n";
    EXPECT_EQ(d11.substr(0, first.size()), first);
    EXPECT_NE(d11.find("\n10 \xC0        0 \xD9\n"), std::string::npos);
    Matrix hundredOne(101, 1);
    const std::string d101 = displayOf(hundredOne);
    EXPECT_NE(d101.find("\n007 \xB3        0 \xB3\n"), std::string::npos);
    EXPECT_NE(d101.find("\n100 \xC0"), std::string::npos);
    // The boundary case: 100 rows end at index 99, so two digits are enough although the count
    // itself has three.
    Matrix hundred(100, 1);
    EXPECT_NE(displayOf(hundred).find("\n99 \xC0"), std::string::npos);

    EXPECT_EQ(displayOf(Matrix()), "Matrix 0,0:\n");
    Matrix threeByZero;
    // Three rows without columns have no element, hence the null data. The rows are still shown,
    // each as an index and a bracket pair with one space between.
    DvMatrix_assign(&threeByZero, 3, 0, 0, nullptr, 0);
    EXPECT_EQ(displayOf(threeByZero), "Matrix 3,0:\n0 \xDA \xBF\n1 \xB3 \xB3\n2 \xC0 \xD9\n");
}

TEST(FormsDisplay, VectorAndQuaternion)
{
    // Vector elements are separated by one space and not padded to a column as matrix cells are;
    // 1/3 shows the same seven significant digits.
    const double v[] = {1, 2.5, 1.0 / 3.0};
    char buf[256];
    Vector(3, v).display(buf);
    EXPECT_STREQ(buf, "Vector 3: [ 1 2.5 0.3333333 ]\n");
    Vector().display(buf);
    EXPECT_STREQ(buf, "Vector 0: [ ]\n");
    // The returned count leaves out the terminating NUL: the text has 32 characters with its
    // newline.
    EXPECT_EQ(Quaternion(1, 0, -0.5, 123456789).display(buf), 32);
    EXPECT_STREQ(buf, "Quat: [ 1 0 -0.5 1.234568e+08 ]\n");
}

// --- Stream ------------------------------------------------------------------------

TEST(FormsStream, AllThree)
{
    // Rows are each preceded by a newline and nothing follows the closing brace, so the caller
    // ends the line.
    const double v[] = {1, 2, 3, 4};
    std::ostringstream os;
    os << Matrix(2, 2, v);
    EXPECT_EQ(os.str(), "[2,2]{\n( 1 2 )\n( 3 4 )}");

    std::ostringstream ov;
    const double w[] = {1, 2.5};
    ov << Vector(2, w);
    EXPECT_EQ(ov.str(), "[2]( 1 2.5 )");

    std::ostringstream oq;
    oq << Quaternion(1, 0, 0, 0);
    EXPECT_EQ(oq.str(), "[Q]( 1 0 0 0 )");

    std::ostringstream oe;
    oe << Matrix() << Vector();
    EXPECT_EQ(oe.str(), "[0,0]{}[0]( )");

    // The stream's own precision and flags apply, and the stream comes back.
    std::ostringstream op;
    // setprecision and fixed stay in force on a stream until changed. Precision 3 gives three
    // significant digits for 3.14, and after std::fixed it gives three decimals for 0.500. The
    // quaternion still sees the 3 set before the vector, so writing the vector must not reset it.
    const double pi[] = {3.14159265};
    std::ostream& back = op << std::setprecision(3) << Vector(1, pi);
    EXPECT_EQ(&back, &op);
    op << std::fixed << Quaternion(0.5, 0, 0, 0);
    EXPECT_EQ(op.str(), "[1]( 3.14 )[Q]( 0.500 0.000 0.000 0.000 )");
}

// --- Python ------------------------------------------------------------------------

TEST(FormsPython, ExactTexts)
{
    const double v[] = {1, 2, 3, 4};
    // The text is appended, and the result counts only the added characters: the two rows of 7
    // give 14, without the "x=" already there.
    std::string s = "x=";
    EXPECT_EQ(Matrix(2, 2, v).writeToPyString(s), 14);
    EXPECT_EQ(s, "x=[1,2,],[3,4,],");
    std::string e;
    EXPECT_EQ(Matrix().writeToPyString(e), 0);
    EXPECT_EQ(e, "");
    Matrix threeByZero;
    DvMatrix_assign(&threeByZero, 3, 0, 0, nullptr, 0);
    // e is still empty after the 0 x 0 matrix, which adds nothing, so the nine characters here are
    // the three empty rows alone.
    EXPECT_EQ(threeByZero.writeToPyString(e), 9);
    EXPECT_EQ(e, "[],[],[],");
    std::string p;
    // The trailing comma makes python read even a single element or row as a tuple.
    EXPECT_EQ(Vector(2, v).writeToPyString(p), 6);
    EXPECT_EQ(p, "1, 2, ");
}

fs::path scratchDir(const char* tag)
{
    // The tag keeps the tests of one process apart and the process id keeps parallel runs apart.
    // Whatever an earlier run left under the same name is removed first, so tests may compare the
    // complete folder listing.
    const char* base = std::getenv("DAVREL_TEST_TMP");
    fs::path dir = base ? fs::path(base) : fs::temp_directory_path();
    dir /= std::string("forms_") + tag + "_" + std::to_string(getpid());
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

const char* python()
{
    // The fallback is a bare name, which the shell started by popen looks up in PATH.
    return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

// Runs python3 on script with the given arguments; returns its standard output.
std::string runPython(const fs::path& dir, const std::string& script, const std::string& args, int* status)
{
    const fs::path file = dir / "check.py";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // script before python opens it.
    std::ofstream(file) << script;
    // Error output is merged into the result, so a failing assertion can print python's traceback.
    // The shell splits args at spaces, which is how several file names are passed.
    const std::string command = std::string(python()) + " " + file.string() + " " + args + " 2>&1";
    // *status receives the raw value of pclose, which is 0 only when the command exited with 0, or
    // -1 if the command could not be started.
    FILE* p = popen(command.c_str(), "r");
    std::string out;
    if (p) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        *status = pclose(p);
    } else {
        *status = -1;
    }
    return out;
}

// The little-endian bytes of a double in hexadecimal, as python's
// struct.pack('<d', x).hex() gives them.
std::string bitsHex(double d)
{
    // Unsigned bytes matter here: a negative signed char would be widened with its sign and print
    // as more than two digits. The bytes come in the host's order, which matches '<d' on a
    // little-endian machine.
    unsigned char b[8];
    std::memcpy(b, &d, 8);
    std::string s;
    char h[3];
    for (unsigned char c : b) {
        std::snprintf(h, sizeof h, "%02x", c);
        s += h;
    }
    return s;
}

TEST(FormsPython, EvaluatedByPython)
{
    const fs::path dir = scratchDir("python");
    // (-0 would read as the python integer 0: not part of this table.)
    const double v[] = {0.1 + 0.2, -1e-300, 5e-324, 1e300, -2.5, 2.0 / 3.0};
    // The values need a form that reads back to the same bits: 0.1 + 0.2 takes 17 significant
    // digits, and 5e-324 is the smallest subnormal double.
    std::string form;
    Matrix(2, 3, v).writeToPyString(form);
    std::ofstream(dir / "matrix.txt") << form;
    std::string vform;
    Vector(6, v).writeToPyString(vform);
    std::ofstream(dir / "vector.txt") << vform;

    // A matrix evaluates to a tuple of lists and a vector to a tuple of numbers, so the type of
    // the first element tells the two apart. Both are flattened in row order before their bits are
    // printed.
    const std::string script =
        "import struct, sys\n"
        "for name in sys.argv[1:]:\n"
        "    value = eval(open(name).read())\n"
        "    if isinstance(value[0], list):\n"
        "        print(type(value).__name__, len(value), ' '.join(str(len(r)) for r in value))\n"
        "        items = [x for r in value for x in r]\n"
        "    else:\n"
        "        print(type(value).__name__, len(value))\n"
        "        items = list(value)\n"
        "    print(' '.join(struct.pack('<d', x).hex() for x in items))\n";
    int status = 0;
    const std::string out = runPython(dir, script, (dir / "matrix.txt").string() + " " + (dir / "vector.txt").string(), &status);
    ASSERT_EQ(status, 0) << out;
    std::string bits;
    for (double d : v)
        bits += (bits.empty() ? "" : " ") + bitsHex(d);
    // "tuple 2 3 3" is two rows of three elements each. Matrix and vector were built from the same
    // array, so the same bits are expected twice.
    EXPECT_EQ(out, "tuple 2 3 3\n" + bits + "\ntuple 6\n" + bits + "\n");
    fs::remove_all(dir);
}

// --- MAT-file ----------------------------------------------------------------------

std::string readFile(const fs::path& p)
{
    // Binary mode and stream buffer iterators deliver each byte unchanged, white space included. A
    // file that cannot be opened gives an empty string.
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Builds expected file contents by chained calls. Shifting the bytes out lowest first makes the
// result independent of the host's byte order: u32(104) gives 68 00 00 00. raw() takes a
// std::string, so embedded NULs are kept.
struct Bytes {
    std::string b;
    Bytes& u32(std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            b += static_cast<char>((v >> (8 * i)) & 0xFF);
        return *this;
    }
    Bytes& f64(double d)
    {
        std::uint64_t u;
        std::memcpy(&u, &d, 8);
        for (int i = 0; i < 8; ++i)
            b += static_cast<char>((u >> (8 * i)) & 0xFF);
        return *this;
    }
    Bytes& raw(const std::string& s)
    {
        b += s;
        return *this;
    }
};

// The 128 byte header of a level 5 MAT-file: 116 bytes of text padded with spaces, 8 NULs, then
// the version and the byte order mark. The last literal needs its explicit length because it
// begins with a NUL.
std::string matHeader()
{
    std::string h = "dvMath/Davrel";
    h.resize(116, ' ');
    h += std::string(8, '\0');
    h += std::string("\x00\x01IM", 4);
    return h;
}

// Lets a test prove that saving left nothing but the expected file in the folder. A set makes the
// comparison independent of the directory's order.
std::set<std::string> namesIn(const fs::path& dir)
{
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.insert(e.path().filename().string());
    return names;
}

TEST(FormsMatFile, GoldenBytesOfAMatrixWithAOneCharacterName)
{
    const fs::path dir = scratchDir("matgolden");
    const double v[] = {1, 2, 3, 4, 5, 6}; // [1 2 3; 4 5 6]
    const fs::path file = dir / "m.mat";
    ASSERT_TRUE(Matrix(2, 3, v).saveAsMatlab(file.c_str(), "a"));
    // Each part starts with a type and a byte count. The outer 104 is 16 + 16 for the first two
    // parts, 16 for the name and 8 + 48 for the values; with its own 8 byte tag and the header
    // this makes 240. The name's count is 1 although it is padded to 8 bytes. Values go column by
    // column: 1 4, 2 5, 3 6.
    const std::string expected = Bytes()
                                     .raw(matHeader())
                                     .u32(14).u32(104)
                                     .u32(6).u32(8).u32(6).u32(0)
                                     .u32(5).u32(8).u32(2).u32(3)
                                     .u32(1).u32(1).raw(std::string("a\0\0\0\0\0\0\0", 8))
                                     .u32(9).u32(48)
                                     .f64(1).f64(4).f64(2).f64(5).f64(3).f64(6)
                                     .b;
    const std::string got = readFile(file);
    EXPECT_EQ(got.size(), 240u);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(namesIn(dir), std::set<std::string>{"m.mat"});
    fs::remove_all(dir);
}

TEST(FormsMatFile, NamePaddingAndOtherValues)
{
    const fs::path dir = scratchDir("matnames");
    const double v[] = {1, 2, 3, 4, 5, 6};
    const Matrix m(2, 3, v);
    // n is the byte count in the outer tag and size that of the whole file, always 128 + 8 + n.
    struct Case {
        const char* name;
        std::uint32_t n;
        std::size_t size;
    };
    // Eight characters fill the padding unit exactly and add none; the ninth takes another 8
    // bytes, so 104 becomes 112. A null name and an empty one both give a name part without data,
    // 96.
    const Case cases[] = {{"abcdefgh", 104, 240}, {"abcdefghi", 112, 248}, {nullptr, 96, 232}, {"", 96, 232}};
    for (const Case& c : cases) {
        const fs::path file = dir / "n.mat";
        ASSERT_TRUE(m.saveAsMatlab(file.c_str(), c.name));
        const std::string got = readFile(file);
        EXPECT_EQ(got.size(), c.size);
        EXPECT_EQ(got.substr(128, 8), Bytes().u32(14).u32(c.n).b);
        const std::size_t l = c.name ? std::strlen(c.name) : 0;
        // The name's tag lies at 128 + 8 + 16 + 16 = 168 and its characters at 176. The tag holds
        // the unpadded length.
        EXPECT_EQ(got.substr(168, 8), Bytes().u32(1).u32(static_cast<std::uint32_t>(l)).b);
        EXPECT_EQ(got.substr(176, l), c.name ? c.name : "");
    }

    // A vector is a 1 x n matrix, a quaternion a 1 x 4 matrix of w, x, y, z.
    const fs::path vf = dir / "v.mat";
    ASSERT_TRUE(Vector(3, v).saveAsMatlab(vf.c_str(), "v"));
    // Of the outer count, 48 covers the parts up to and including the padded name, 8 is the tag of
    // the values and the rest is the values.
    EXPECT_EQ(readFile(vf).substr(128),
              Bytes().u32(14).u32(48 + 8 + 24).u32(6).u32(8).u32(6).u32(0).u32(5).u32(8).u32(1).u32(3)
                  .u32(1).u32(1).raw(std::string("v\0\0\0\0\0\0\0", 8)).u32(9).u32(24).f64(1).f64(2).f64(3).b);
    const fs::path qf = dir / "q.mat";
    ASSERT_TRUE(Quaternion(0.5, -0.5, 0.25, 1).saveAsMatlab(qf.c_str(), "q"));
    EXPECT_EQ(readFile(qf).substr(128),
              Bytes().u32(14).u32(48 + 8 + 32).u32(6).u32(8).u32(6).u32(0).u32(5).u32(8).u32(1).u32(4)
                  .u32(1).u32(1).raw(std::string("q\0\0\0\0\0\0\0", 8)).u32(9).u32(32)
                  .f64(0.5).f64(-0.5).f64(0.25).f64(1).b);
    // A view goes through its stride.
    Matrix parent(2, 3, v);
    // The view is {2, 3; 5, 6}, written by columns as 2 5 3 6. With a one-character name its
    // values part begins at 176 + 8 = 184.
    const Matrix view(2, 2, parent, 0, 1);
    const fs::path wf = dir / "w.mat";
    ASSERT_TRUE(view.saveAsMatlab(wf.c_str(), "w"));
    EXPECT_EQ(readFile(wf).substr(184), Bytes().u32(9).u32(32).f64(2).f64(5).f64(3).f64(6).b);
    fs::remove_all(dir);
}

TEST(FormsMatFile, ReadBackByScipy)
{
    int status = 0;
    const fs::path dir = scratchDir("matscipy");
    // A bare import probes for scipy. GTEST_SKIP returns from the test, so the folder must be
    // removed before it.
    runPython(dir, "import scipy.io\n", "", &status);
    if (status != 0) {
        fs::remove_all(dir);
        GTEST_SKIP() << "scipy is not available to python3";
    }
    const double v[] = {0.1 + 0.2, -1e-300, 5e-324, 1e300, -0.0, 2.0 / 3.0, 7, 8, 9, 10, 11, 12};
    const Matrix m(3, 4, v);
    ASSERT_TRUE(m.saveAsMatlab((dir / "m.mat").c_str(), "abcdefgh"));
    ASSERT_TRUE(Vector(5, v).saveAsMatlab((dir / "v.mat").c_str(), "vec"));
    ASSERT_TRUE(Quaternion(0.5, -0.5, 0.25, 1).saveAsMatlab((dir / "q.mat").c_str(), "q"));
    Matrix threeByZero;
    DvMatrix_assign(&threeByZero, 3, 0, 0, nullptr, 0);
    ASSERT_TRUE(threeByZero.saveAsMatlab((dir / "e.mat").c_str(), "e"));
    // scipy files a variable without a name under "__function_workspace__".
    const double u[] = {1, 2, 3, 4};
    ASSERT_TRUE(Matrix(2, 2, u).saveAsMatlab((dir / "u.mat").c_str(), nullptr));

    // For each file: the variable's name, its shape, and the bits of its
    // elements in row-major order.
    const std::string script =
        "import struct, sys, scipy.io\n"
        "for name in sys.argv[1:]:\n"
        "    d = scipy.io.loadmat(name)\n"
        "    keys = [k for k in d if k not in ('__header__', '__version__', '__globals__')]\n"
        "    for k in keys:\n"
        "        a = d[k]\n"
        "        print(k, a.dtype, a.shape[0], a.shape[1])\n"
        "        print(' '.join(struct.pack('<d', float(x)).hex() for x in a.flatten(order='C')))\n";
    // The script prints the files in this order, and the expected text below follows it.
    const std::string args = (dir / "m.mat").string() + " " + (dir / "v.mat").string() + " " +
                             (dir / "q.mat").string() + " " + (dir / "e.mat").string() + " " +
                             (dir / "u.mat").string();
    const std::string out = runPython(dir, script, args, &status);
    ASSERT_EQ(status, 0) << out;
    auto bits = [](std::initializer_list<double> l) {
        std::string s;
        for (double d : l)
            s += (s.empty() ? "" : " ") + bitsHex(d);
        return s;
    };
    std::string mbits;
    for (double d : v)
        mbits += (mbits.empty() ? "" : " ") + bitsHex(d);
    // Flattening in C order undoes the column order of the file, so the bits compare directly with
    // v. The 3 x 0 matrix keeps its shape and prints an empty line for its elements.
    EXPECT_EQ(out, "abcdefgh float64 3 4\n" + mbits + "\n" +
                       "vec float64 1 5\n" + bits({v[0], v[1], v[2], v[3], v[4]}) + "\n" +
                       "q float64 1 4\n" + bits({0.5, -0.5, 0.25, 1}) + "\n" +
                       "e float64 3 0\n\n" +
                       "__function_workspace__ float64 2 2\n" + bits({1, 2, 3, 4}) + "\n");
    fs::remove_all(dir);
}

TEST(FormsMatFile, FailuresAreReportedAndLeaveNoFile)
{
    const fs::path dir = scratchDir("matfail");
    const double v[] = {1, 2, 3, 4, 5, 6};
    const Matrix m(2, 3, v);

    // A folder that does not exist; errno tells the system's reason.
    errno = 0;
    // errno is cleared before the call, so the reason checked afterwards cannot be left from
    // something earlier.
    EXPECT_FALSE(m.saveAsMatlab((dir / "missing" / "m.mat").c_str(), "m"));
    EXPECT_EQ(errno, ENOENT);
    // A path that is a folder.
    fs::create_directory(dir / "sub");
    errno = 0;
    EXPECT_FALSE(m.saveAsMatlab((dir / "sub").c_str(), "m"));
    EXPECT_EQ(errno, EISDIR);
    EXPECT_TRUE(fs::is_directory(dir / "sub"));
    EXPECT_FALSE(m.saveAsMatlab(nullptr, "m"));
    EXPECT_EQ(errno, EINVAL);
    EXPECT_FALSE(m.saveAsMatlab("", "m"));
    // Only the folder made above remains: none of the failed calls left a partial or temporary
    // file beside it.
    EXPECT_EQ(namesIn(dir), std::set<std::string>{"sub"});
    // A device is written in place, never renamed over, and a full one
    // fails with its reason.
    if (fs::exists("/dev/full")) {
        errno = 0;
        EXPECT_FALSE(m.saveAsMatlab("/dev/full", "m"));
        EXPECT_EQ(errno, ENOSPC);
        // Had the save renamed a finished file over the path, the device would now be a regular
        // file.
        EXPECT_TRUE(fs::is_character_file("/dev/full"));
    }
    if (fs::exists("/dev/null")) {
        EXPECT_TRUE(m.saveAsMatlab("/dev/null", "m"));
        EXPECT_TRUE(fs::is_character_file("/dev/null"));
    }

    // A write that fails part way (the file size limit is hit): the file
    // that was there is kept as it was.
    const fs::path file = dir / "m.mat";
    std::ofstream(file) << "old contents";
    struct sigaction ignore = {}, previous = {};
    ignore.sa_handler = SIG_IGN;
    // Going past the file size limit raises SIGXFSZ, which by default ends the process. Ignored,
    // it lets the write fail with EFBIG instead, so this must come before the limit is lowered.
    sigaction(SIGXFSZ, &ignore, &previous);
    rlimit old = {};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    // 100 bytes is less than the 240 the file needs. Only the soft limit is lowered, since an
    // unprivileged process could not raise the hard one again.
    small.rlim_cur = 100;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool written = m.saveAsMatlab(file.c_str(), "m");
    // The reason is kept aside because the calls that follow may change errno. The limit applies
    // to the whole process, test output included, so it is lifted before anything is checked.
    const int reason = errno;
    setrlimit(RLIMIT_FSIZE, &old);
    errno = reason;
    sigaction(SIGXFSZ, &previous, nullptr);
    EXPECT_FALSE(written);
    EXPECT_EQ(errno, EFBIG);
    // The old text survives whole and no temporary file remains, so a failed save is invisible to
    // a reader of the folder.
    EXPECT_EQ(readFile(file), "old contents");
    EXPECT_EQ(namesIn(dir), (std::set<std::string>{"m.mat", "sub"}));

    // Without a limit the file is replaced.
    EXPECT_TRUE(m.saveAsMatlab(file.c_str(), "m"));
    EXPECT_EQ(readFile(file).size(), 240u);
    EXPECT_EQ(namesIn(dir), (std::set<std::string>{"m.mat", "sub"}));
    fs::remove_all(dir);
}

} // namespace
