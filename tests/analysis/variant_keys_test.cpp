// Variant keys: the same word written with other widths, case, spaces or punctuation.

#include "analysis/variant_keys.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

TEST(VariantKeys, SameKeyOnlyForTheSameWordWrittenAnotherWay) {
    const struct {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"ｉＰｈｏｎｅ１５", "iPhone 15", true},  // full-width forms
        {"iPhone 15", "iphone15", true},          // case and a space
        {"手机，价格", "手机价格", true},         // full-width comma
        {"手机 价格", "手机\u3000价格", true},    // ideographic space
        {"Straße", "STRASSE", true},              // full case folding
        {"手机-价格?", "手机价格", true},         // ASCII punctuation
        {"手机价格", "价格手机", false},          // the order is the word
        {"iphone15", "iphone16", false},
        {"手机+价格", "手机价格", false},  // "+" is a symbol, not punctuation
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(variantKey(c.a) == variantKey(c.b), c.same)
            << variantKey(c.a) << " / " << variantKey(c.b);
    }
    EXPECT_EQ(variantKey("ｉＰｈｏｎｅ １５"), "iphone15");
}

TEST(VariantKeys, ARowNamesTheFirstEarlierRowWithItsKey) {
    VariantIndex index;
    EXPECT_EQ(index.add("iPhone 15"), "");
    EXPECT_EQ(index.add("手机价格"), "");
    EXPECT_EQ(index.add("ｉＰｈｏｎｅ１５"), "iPhone 15");
    EXPECT_EQ(index.add("iphone15"), "iPhone 15");  // the first, not the latest
    EXPECT_EQ(index.add("手机，价格"), "手机价格");
    EXPECT_EQ(index.add("价格手机"), "");
    // Nothing left to compare: no variant of another word of only punctuation.
    EXPECT_EQ(index.add("？？"), "");
    EXPECT_EQ(index.add("!!"), "");
}

}  // namespace
}  // namespace qm
