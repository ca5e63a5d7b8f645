// Comparisons and statistics of matrices without elements whose other
// dimension is very large (as a 9-byte binary form can describe): the results
// are those of the definitions, and no member walks the empty rows.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "davrel_matrix.h"

namespace {

using davrel::Matrix;

// rows x cols read from its binary form: no storage is needed for it
Matrix emptyShape(std::uint32_t rows, std::uint32_t cols)
{
    char form[9] = {};
    for (int k = 0; k < 4; ++k) {
        form[k] = static_cast<char>((rows >> (8 * k)) & 0xFF);
        form[4 + k] = static_cast<char>((cols >> (8 * k)) & 0xFF);
    }
    Matrix m;
    EXPECT_EQ(m.deserialize(form, sizeof form), 8);
    EXPECT_EQ(m.rows, rows);
    EXPECT_EQ(m.cols, cols);
    return m;
}

struct Shape {
    std::uint32_t rows, cols;
};

class MatrixEmptyShape : public ::testing::TestWithParam<Shape>
{
};

TEST_P(MatrixEmptyShape, ComparisonsAndStatistics)
{
    const Shape s = GetParam();
    const Matrix a = emptyShape(s.rows, s.cols);
    const Matrix b = emptyShape(s.rows, s.cols);
    EXPECT_TRUE(a.isEqual(b));
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a != b);
    EXPECT_TRUE(a.isEqual(b, 0, 0));
    EXPECT_TRUE(a.isEqual(b, 0.0));
    EXPECT_TRUE(a.isZero(0.0));
    EXPECT_TRUE(std::isnan(a.maxVal()));
    EXPECT_TRUE(std::isnan(a.minVal()));
    EXPECT_EQ(a.countNonZeros(), 0u);
    // a different shape is never equal, whatever its element count
    const Matrix c = emptyShape(s.rows + 1u, 0);
    EXPECT_FALSE(a.isEqual(c));
    EXPECT_FALSE(a.isEqual(c, 1, 1));
    EXPECT_FALSE(a.isEqual(c, 1.0));
}

INSTANTIATE_TEST_SUITE_P(Shapes, MatrixEmptyShape,
                         ::testing::Values(Shape{1u << 30, 0}, Shape{0, 1u << 30}, Shape{0xFFFFFFFFu, 0},
                                           Shape{0, 0}, Shape{7, 0}));

// The block forms over an empty column range start from their first element
// and find nothing beyond it.
TEST(MatrixEmptyShape, BlockMinMaxOverNoColumns)
{
    Matrix m;
    m.changeSize(3, 2);
    const double values[6] = {4, -1, 2, 9, -3, 5};
    for (int k = 0; k < 6; ++k)
        m.data[(k / 2) * m.stride + (k % 2)] = values[k];
    EXPECT_EQ(m.maxVal(1, 1, 2, 0), 9.0);
    EXPECT_EQ(m.minVal(1, 1, 2, 0), 9.0);
    EXPECT_EQ(m.maxVal(0, 0, 3, 2), 9.0);
    EXPECT_EQ(m.minVal(0, 0, 3, 2), -3.0);
}

} // namespace
