// Mentions and best position counted from the related lists of fetched pages.

#include "analysis/demand_signals.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

TEST(DemandSignals, CountsDistinctPagesAndTheHighestPlace) {
    DemandSignals signals;
    EXPECT_TRUE(signals.addPage("手机", {"手机价格", "苹果手机", "手机价格"}));
    EXPECT_TRUE(signals.addPage("苹果手机", {"手机报价", "手机价格"}));
    // The same word fetched again: its later copy is not counted.
    EXPECT_FALSE(signals.addPage("手机", {"手机报价"}));
    EXPECT_TRUE(signals.addPage("平板", {}));

    const struct {
        const char* word;
        std::size_t mentions;
        std::size_t bestPosition;
    } cases[] = {
        {"手机价格", 2, 1},                      // twice in one list: once, at its first place
        {"苹果手机", 1, 2}, {"手机报价", 1, 1},  // the later copy of 手机's page would make it 2
        {"手机", 0, 0},                          // a fetched word no list holds
        {"平板", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        const DemandSignal signal = signals.signalOf(c.word);
        EXPECT_EQ(signal.mentions, c.mentions);
        EXPECT_EQ(signal.bestPosition, c.bestPosition);
    }
}

}  // namespace
}  // namespace qm
