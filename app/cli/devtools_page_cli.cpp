/*
 * Runs three one-shot DevTools commands against a connected page and turns each answer into JSON
 * lines on stdout through CommandWriter and printJsonLine, while failures go through
 * devtoolsFailure so each command returns an exit status. Evaluation reports the result's type
 * fields and, for strings, numbers and booleans, its value. Navigation polls the load state, then
 * reads location.href to tell a real page from the browser's error page. Frame listing polls the
 * frame list again until it stops changing and every frame has an execution context, or until
 * three seconds pass.
 */
#include "app/cli/devtools_page_cli.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

#include "app/cli/devtools_output.h"
#include "browser/command_writer.h"
#include "browser/evaluation.h"
#include "browser/frames.h"
#include "support/text_codec.h"

namespace qm {

namespace {

// Pause between load-state checks while navigating.
constexpr auto kLoadCheckPause = std::chrono::milliseconds(100);
// Out-of-process frames report their sessions and contexts shortly after they load.
constexpr auto kFrameSettleLimit = std::chrono::seconds(3);
constexpr auto kFrameSettlePause = std::chrono::milliseconds(150);
// What the browser shows in place of a page it could not load.
constexpr std::string_view kErrorPageUrl = "chrome-error://";

// Whole numbers print without a fraction; the rest (and those beyond 2^53) as doubles.
void writeNumber(CommandWriter& w, double value) {
    // 2^53; e.g. 3.0 prints as the integer 3, while 2.5, NaN and 1e300 go through memberDouble.
    constexpr double kExactIntegers = 9007199254740992.0;
    if (std::isfinite(value) && std::trunc(value) == value && std::fabs(value) <= kExactIntegers) {
        w.memberInt("value", static_cast<int64_t>(value));
    } else {
        w.memberDouble("value", value);
    }
}

// Settled when the list is non-empty, holds as many frames as the previous poll and every frame
// already has an execution context.
bool framesSettled(const std::vector<FrameInfo>& frames, size_t countBefore) {
    if (frames.empty() || frames.size() != countBefore) return false;
    for (const auto& f : frames) {
        if (f.context.empty()) return false;
    }
    return true;
}

}  // namespace

int devtoolsEval(DevToolsConnection& page, const std::string& expression) {
    EvaluateResult r;
    // Evaluates in the main context with no extra options; a false return means the browser gave
    // no answer at all.
    if (!page.evaluate(expression, {}, &r)) return devtoolsFailure("the browser did not answer");
    // Every evaluation the browser ran has a type; an error answer has none.
    if (r.type.empty()) return devtoolsFailure("the browser refused to evaluate the expression");
    CommandWriter w;
    w.member("type", r.type)
        .member("subtype", r.subtype)
        .member("className", r.className)
        .member("description", r.description);
    // Only strings, numbers and booleans get a value member; every other type is described by the
    // fields above.
    if (r.type == "string") {
        w.member("value", r.stringValue);
    } else if (r.type == "number") {
        writeNumber(w, r.numberValue);
    } else if (r.type == "boolean") {
        w.memberBool("value", r.boolValue);
    }
    w.memberBool("exceptionThrown", r.exceptionThrown);
    printJsonLine(w);
    // The JSON line is printed first, so a thrown expression still shows its description on stdout
    // before the command fails.
    if (r.exceptionThrown) return devtoolsFailure("the expression threw: " + r.description);
    return kDevtoolsOk;
}

int devtoolsNavigate(DevToolsConnection& page, const std::string& url, int timeoutSeconds) {
    if (!page.navigate(url)) return devtoolsFailure("the browser did not answer");
    // With a timeout of 0 the load state is checked once, right after navigating.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    bool loaded = page.isLoadComplete();
    while (!loaded && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(kLoadCheckPause);
        loaded = page.isLoadComplete();
    }
    if (!loaded) {
        return devtoolsFailure(url + " did not finish loading within " +
                               std::to_string(timeoutSeconds) + " s");
    }
    // The URL printed is the one the page ended on, not the one requested, so redirects show in
    // the output.
    EvaluateResult where;
    if (!page.evaluate("location.href", {}, &where))
        return devtoolsFailure("the browser did not answer");
    // A failed load still completes, on the browser's error page.
    if (where.stringValue.rfind(kErrorPageUrl, 0) == 0) {
        return devtoolsFailure("the browser could not open " + url);
    }
    CommandWriter w;
    w.memberBool("ok", true).member("url", where.stringValue);
    printJsonLine(w);
    return kDevtoolsOk;
}

int devtoolsFrames(DevToolsConnection& page) {
    std::vector<FrameInfo> frames;
    page.getFramesWithContexts(frames);
    const auto deadline = std::chrono::steady_clock::now() + kFrameSettleLimit;
    // Each pass compares against the count from before its own pause, so the loop ends once a poll
    // finds no new frame and no frame without a context; otherwise it stops after three seconds
    // with whatever was listed last.
    while (std::chrono::steady_clock::now() < deadline) {
        const size_t before = frames.size();
        std::this_thread::sleep_for(kFrameSettlePause);
        page.getFramesWithContexts(frames);
        if (framesSettled(frames, before)) break;
    }
    // Only an empty list fails; a non-empty list that never settled is still printed.
    if (frames.empty()) return devtoolsFailure("the browser did not answer");
    for (const auto& f : frames) {
        CommandWriter w;
        w.member("handle", f.handle)
            .member("frameId", TextCodec::firstPart(f.handle))
            .member("sessionId", secondPart(f.handle))
            .member("parentHandle", f.parentHandle)
            .member("name", f.name)
            .member("url", f.url)
            .member("mimeType", f.mimeType)
            .member("context", f.context);
        printJsonLine(w);
    }
    return kDevtoolsOk;
}

}  // namespace qm
