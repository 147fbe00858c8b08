/*
 * Tests the trace helpers: parsing a comma list of area names into a bit mask, writing lines to
 * standard error only for enabled areas, and reporting caught exceptions. The enabled areas are
 * process-wide, so each test turns on only the areas it needs and turns them off again before
 * checking its output.
 */
#include "support/trace.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace qm {
namespace {

// Sets the bit whose index is each area's enum value, the mask layout parseTraceAreas returns.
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
    // Spaces around names are trimmed. Unknown names, names in a different case and empty items
    // add no bit.
    const Case cases[] = {
        {"", 0},
        {"devtools", bits({TraceArea::DevTools})},
        {"devtools,net,collect", bits({TraceArea::DevTools, TraceArea::Net, TraceArea::Collect})},
        {" net , collect ", bits({TraceArea::Net, TraceArea::Collect})},
        {"x11,ui", bits({TraceArea::X11, TraceArea::Ui})},
        {"all,NET,devtool,,", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        EXPECT_EQ(parseTraceAreas(c.list), c.areas);
    }
}

TEST(Trace, LinesGoToStandardErrorOnlyForAreasThatAreOn) {
    // Turns Net off so that output does not depend on what earlier tests left enabled.
    disableTrace(TraceArea::Net);
    enableTrace(TraceArea::Collect);
    testing::internal::CaptureStderr();
    trace(TraceArea::Net, "hidden");
    trace(TraceArea::Collect, "shown");
    // Control bytes are written as \x followed by two hex digits: ESC becomes \x1b, CR becomes
    // \x0d and LF becomes \x0a. Printable bytes such as "[2J" stay as they are.
    trace(TraceArea::Collect, "a\x1b[2Jb\r\nc");
    const std::string written = testing::internal::GetCapturedStderr();
    disableTrace(TraceArea::Collect);
    EXPECT_EQ(written, "[collect] shown\n[collect] a\\x1b[2Jb\\x0d\\x0ac\n");
    // Shows only the secret's length, never its bytes.
    EXPECT_EQ(maskedSecret("s3cret"), "<6 bytes>");
}

TEST(Trace, CaughtExceptionsLeaveTheirReasonAndPlace) {
    enableTrace(TraceArea::Net);
    testing::internal::CaptureStderr();
    try {
        throw std::runtime_error("boom");
    } catch (...) {
        traceCaught(TraceArea::Net, "pool task");
    }
    try {
        throw 7;
    } catch (...) {
        traceCaught(TraceArea::Net, "I/O thread");
    }
    // Called with no active exception, traceCaught writes a line saying so instead of failing.
    traceCaught(TraceArea::Net, "outside");
    const std::string written = testing::internal::GetCapturedStderr();
    disableTrace(TraceArea::Net);
    EXPECT_EQ(written,
              "[net] pool task: caught boom\n"
              "[net] I/O thread: caught an exception that is not a std::exception\n"
              "[net] outside: caught nothing (no exception is being handled)\n");
}

}  // namespace
}  // namespace qm
