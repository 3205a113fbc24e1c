/*
 * Checks that a wrapped error shows the outer message first, keeps the inner code and chains both
 * texts, and that QM_TRY_ASSIGN hands the first failure to the caller.
 */
#include "common/error.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

Result<int> half(int v) {
    if (v % 2 != 0) return Error("不是偶数");
    return v / 2;
}

// Fails at whichever halving meets an odd number: 6 gives 3, then half(3) returns the error; 8
// gives 4, then 2.
Result<int> quarter(int v) {
    QM_TRY_ASSIGN(int h, half(v));
    QM_TRY_ASSIGN(int q, half(h));
    return q;
}

TEST(Error, OutermostMessageAndChain) {
    Error e = Error::wrap("无法打开本地记录数据库", Error("unable to open database file", 14));
    EXPECT_EQ(e.message(), "无法打开本地记录数据库");
    ASSERT_NE(e.inner(), nullptr);
    EXPECT_EQ(e.inner()->message(), "unable to open database file");
    EXPECT_EQ(e.code(), 14);
    EXPECT_EQ(e.chain(), "无法打开本地记录数据库: unable to open database file");
}

TEST(Error, TryPropagatesTheFirstFailure) {
    EXPECT_EQ(quarter(8).value(), 2);
    EXPECT_FALSE(quarter(6).ok());
    EXPECT_EQ(quarter(6).error().message(), "不是偶数");
    Status s = Error("x");
    EXPECT_FALSE(s.ok());
    EXPECT_TRUE(ok().ok());
}

}  // namespace
}  // namespace qm
