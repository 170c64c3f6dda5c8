#include "base/error.h"

#include <gtest/gtest.h>

namespace vl {
namespace {

Result<int> parse_positive(int v) {
  if (v <= 0) return Error("not positive");
  return v;
}

Result<int> doubled(int v) {
  VL_TRY_ASSIGN(int x, parse_positive(v));
  return x * 2;
}

TEST(Error, ContextKeepsCausesInOrder) {
  Error e = Error("disk full").context("Failed to write").context("Failed to initialize store");
  EXPECT_EQ(e.message(), "Failed to initialize store");
  EXPECT_EQ(e.with_causes(), "Failed to initialize store: Failed to write: disk full");
}

TEST(Error, TryPassesErrorsUp) {
  EXPECT_EQ(*doubled(4), 8);
  EXPECT_EQ(doubled(-1).error().message(), "not positive");
}

}  // namespace
}  // namespace vl
