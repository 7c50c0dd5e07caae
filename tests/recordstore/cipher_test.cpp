#include <gtest/gtest.h>

#include "recordstore/cipher.h"

namespace recordstore {
namespace {
TEST(Md5, Vectors) { EXPECT_EQ(md5HexDigest("abc", 3), "900150983cd24fb0d6963f7d28e17f72"); }
}  // namespace
}  // namespace recordstore
