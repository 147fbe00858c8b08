#include "support/trace.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

unsigned bits(std::initializer_list<TraceArea> areas) {
    unsigned b = 0;
    for (TraceArea a : areas) b |= 1u << static_cast<unsigned>(a);
    return b;
}

TEST(Trace, AreasComeFromACommaList) {
    struct Case {
        const char* list;
        unsigned areas;
    };
    const Case cases[] = {
        {"", 0},
        {"devtools", bits({TraceArea::DevTools})},
        {"devtools,net,collect", bits({TraceArea::DevTools, TraceArea::Net, TraceArea::Collect})},
        {" net , collect ", bits({TraceArea::Net, TraceArea::Collect})},
        {"all,NET,devtool,,", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        EXPECT_EQ(parseTraceAreas(c.list), c.areas);
    }
}

TEST(Trace, LinesGoToStandardErrorOnlyForAreasThatAreOn) {
    disableTrace(TraceArea::Net);
    enableTrace(TraceArea::Collect);
    testing::internal::CaptureStderr();
    trace(TraceArea::Net, "hidden");
    trace(TraceArea::Collect, "shown");
    trace(TraceArea::Collect, "a\x1b[2Jb\r\nc");
    const std::string written = testing::internal::GetCapturedStderr();
    disableTrace(TraceArea::Collect);
    EXPECT_EQ(written, "[collect] shown\n[collect] a\\x1b[2Jb\\x0d\\x0ac\n");
    EXPECT_EQ(maskedSecret("s3cret"), "<6 bytes>");
}

}  // namespace
}  // namespace qm
