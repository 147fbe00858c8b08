#include "support/status.h"

#include <gtest/gtest.h>

#include <string>

namespace qm {
namespace {

TEST(StatusOr, HoldsAValueOrTheReasonThereIsNone) {
    const StatusOr<int> value = 3;
    EXPECT_TRUE(value.ok());
    EXPECT_EQ(*value, 3);
    EXPECT_TRUE(value.status().ok());

    const StatusOr<int> failure = Status(StatusCode::NoAnswer, "timed out");
    EXPECT_FALSE(failure.ok());
    EXPECT_EQ(failure.status().code(), StatusCode::NoAnswer);
    EXPECT_EQ(failure.status().text(), "timed out");

    // Without a value it is never OK, whatever status it was given.
    const StatusOr<int> slip = Status();
    EXPECT_FALSE(slip.ok());
    EXPECT_FALSE(slip.status().ok());
    EXPECT_EQ(slip.status().code(), StatusCode::InvalidInput);
}

}  // namespace
}  // namespace qm
