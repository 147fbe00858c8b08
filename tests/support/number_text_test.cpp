// Numbers from text: the whole text, decimal, within the range, or nothing.
#include "support/number_text.h"

#include <gtest/gtest.h>

#include <optional>

namespace qm {
namespace {

// The cases use the range 0 to 65535. Leading zeros are read ("007" gives 7). Any space, "+",
// trailing character or value past the bound gives nullopt, and so does a value too long for long
// long.
TEST(NumberText, TakesOnlyAWholeNumberWithinTheRange) {
    const struct {
        const char* text;
        std::optional<long long> value;
    } cases[] = {
        {"0", 0},
        {"65535", 65535},
        {"007", 7},
        {"", std::nullopt},
        {" 1", std::nullopt},
        {"+1", std::nullopt},
        {"1 ", std::nullopt},
        {"1x", std::nullopt},
        {"-1", std::nullopt},
        {"65536", std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseWholeNumber(c.text, 0, 65535), c.value);
    }
    // A leading minus is read when the range reaches below zero.
    EXPECT_EQ(parseWholeNumber("-5", -10, 10), -5);
    // parsePort refuses "0", although parseWholeNumber with a lower bound of 0 takes it.
    EXPECT_EQ(parsePort("0"), std::nullopt);
    EXPECT_EQ(parsePort("9222"), 9222);
}

}  // namespace
}  // namespace qm
