#include "fbxkit/fbxkit.h"
#include <gtest/gtest.h>
TEST(FbxKit, Placeholder) {}
