/*
 * Keeps the enabled trace areas as bits of one atomic word and writes one cleaned line per call to
 * standard error. The word is filled from QM_TRACE through parseTraceAreas on first use; traceOn
 * tests a bit, enableTrace and disableTrace set or clear it atomically, and trace and traceCaught
 * build a line only when the area's bit is set. One mutex covers the write and the flush, so lines
 * from different threads stay whole.
 */
#include "support/trace.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>

#include "support/ascii.h"
#include "support/split_text.h"

namespace qm {

namespace {

// The enum's value is the bit index: DevTools gives 1, A11y gives 1 << 5 = 32.
unsigned bit(TraceArea area) {
    return 1u << static_cast<unsigned>(area);
}

const char* areaName(TraceArea area) {
    switch (area) {
        case TraceArea::DevTools:
            return "devtools";
        case TraceArea::Net:
            return "net";
        case TraceArea::Collect:
            return "collect";
        case TraceArea::X11:
            return "x11";
        case TraceArea::Ui:
            return "ui";
        case TraceArea::A11y:
            return "a11y";
    }
    // Reached only for a value outside the listed enumerators.
    return "?";
}

// A function-local static is initialised once, on the first call and safely across threads, so
// QM_TRACE is read then and later changes to the environment are ignored.
std::atomic<unsigned>& areasOn() {
    static std::atomic<unsigned> areas{[] {
        const char* value = std::getenv("QM_TRACE");
        return value == nullptr ? 0u : parseTraceAreas(value);
    }()};
    return areas;
}

std::mutex writeMutex;

}  // namespace

unsigned parseTraceAreas(std::string_view list) {
    unsigned areas = 0;
    // Each item is trimmed and compared exactly, so "Net" sets nothing; repeated names set the
    // same bit again, and an empty list gives 0.
    for (const std::string_view item : splitText(list, ",")) {
        const std::string_view name = trimSpaces(item);
        for (TraceArea area : {TraceArea::DevTools, TraceArea::Net, TraceArea::Collect,
                               TraceArea::X11, TraceArea::Ui, TraceArea::A11y}) {
            if (name == areaName(area)) areas |= bit(area);
        }
    }
    return areas;
}

void traceCaught(TraceArea area, std::string_view where) {
    if (!traceOn(area)) return;
    // Outside a handler current_exception() is null, so nothing is rethrown and this text is kept.
    std::string what = "nothing (no exception is being handled)";
    if (std::current_exception()) {
        try {
            throw;
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {
            what = "an exception that is not a std::exception";
        }
    }
    trace(area, std::string(where) + ": caught " + what);
}

bool traceOn(TraceArea area) {
    return (areasOn().load(std::memory_order_relaxed) & bit(area)) != 0;
}

void enableTrace(TraceArea area) {
    areasOn().fetch_or(bit(area));
}

void disableTrace(TraceArea area) {
    areasOn().fetch_and(~bit(area));
}

void trace(TraceArea area, std::string_view text) {
    if (!traceOn(area)) return;
    std::string line = "[";
    line += areaName(area);
    line += "] ";
    // Page text can carry control characters (ESC drives a terminal, CR/LF forge lines).
    static constexpr char kHex[] = "0123456789abcdef";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // ESC (0x1b) becomes "\x1b" and a newline becomes "\x0a"; bytes from 0x80 up pass
        // unchanged, so UTF-8 text stays readable.
        if (byte < 0x20 || byte == 0x7f) {
            line += "\\x";
            line += kHex[byte >> 4];
            line += kHex[byte & 15];
        } else {
            line += c;
        }
    }
    line += '\n';
    // The line is built before this point, so only the write and flush hold the lock.
    std::lock_guard lock(writeMutex);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

// Only the size is shown: "secret" gives "<6 bytes>".
std::string maskedSecret(std::string_view secret) {
    return "<" + std::to_string(secret.size()) + " bytes>";
}

}  // namespace qm
