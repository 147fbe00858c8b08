/*
 * Carries out the devtools commands that send input, override the device or block requests on an
 * open page connection; each success prints one JSON line. parseKeyChord turns text such as ctrl+a
 * into modifiers and a key spec, and both the press command and its check before connecting use
 * it. Emulate and block keep the process waiting in holdUntilDone. The shared interrupted flag
 * ends that wait on SIGINT or SIGTERM.
 */
#include "app/cli/devtools_input_cli.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <thread>

#include "app/cli/devtools_output.h"
#include "browser/command_writer.h"
#include "browser/emulation.h"
#include "browser/input_events.h"
#include "browser/interception.h"
#include "json/json.h"
#include "support/ascii.h"

namespace qm {

namespace {

// Set by the signal handler and read by the polling loop; being atomic, both sides see one value.
std::atomic<bool> interrupted{false};

void onInterrupt(int) {
    interrupted = true;
}

// Holds the process until `seconds` pass (0: until SIGINT or SIGTERM).
void holdUntilDone(int seconds) {
    // Cleared first so an interrupt left over from an earlier hold does not end this one at once.
    interrupted = false;
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // Polls every 50 ms. With seconds 5 the loop ends about 5 s later, at most one poll late; with
    // 0, only a signal ends it.
    while (!interrupted && (seconds == 0 || std::chrono::steady_clock::now() < end)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The default handlers come back, so a later SIGINT ends the process as usual.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
}

int printOk() {
    CommandWriter w;
    w.memberBool("ok", true);
    printJsonLine(w);
    return kDevtoolsOk;
}

}  // namespace

std::optional<KeyChord> parseKeyChord(const std::string& text) {
    KeyChord chord;
    // Each pass of the loop takes the text before the first + as a modifier, as long as that + is
    // not the last character. For example, ctrl+shift+a gives Ctrl and Shift with rest a, and
    // ctrl++ gives Ctrl with rest +.
    std::string rest = text;
    // "+" alone (or a chord ending in "++") names the plus key.
    for (size_t plus = rest.find('+'); plus != std::string::npos && plus + 1 < rest.size();
         plus = rest.find('+')) {
        const std::string modifier = toLowerAscii(rest.substr(0, plus));
        if (modifier == "ctrl" || modifier == "control") {
            chord.modifiers |= kModifierCtrl;
        } else if (modifier == "shift") {
            chord.modifiers |= kModifierShift;
        } else if (modifier == "alt") {
            chord.modifiers |= kModifierAlt;
        } else if (modifier == "meta" || modifier == "cmd") {
            chord.modifiers |= kModifierMeta;
        } else {
            // Any other prefix makes the whole chord unknown.
            return std::nullopt;
        }
        rest = rest.substr(plus + 1);
    }
    // With Shift a letter is its capital, as on a keyboard.
    if ((chord.modifiers & kModifierShift) != 0 && rest.size() == 1) {
        rest[0] = toUpperAscii(rest[0]);
    }
    // A newline is looked up as \r\n, the same mapping devtoolsType uses. A key the table lacks
    // gives an empty spec and no chord.
    chord.key = keySpecFor(rest == "\n" ? "\r\n" : rest);
    if (chord.key.empty()) return std::nullopt;
    return chord;
}

int devtoolsType(DevToolsConnection& page, const std::string& text) {
    std::string keys;    // a run of characters the key table has
    std::string others;  // a run of characters inserted whole
    // Sends the keys run first, then the others run. From inside the loop only one of them is
    // filled when flush is called, so the text keeps its order.
    auto flush = [&]() {
        if (!keys.empty() && !page.typeText(keys)) return false;
        keys.clear();
        if (!others.empty() && !page.insertText(others)) return false;
        others.clear();
        return true;
    };
    // Units of one kind collect in a run, and a change of kind flushes the other run. If the key
    // table has a and b but not é, then abéb types ab, inserts é, then types b.
    for (std::string unit : textUnits(text)) {
        if (unit == "\n") unit = "\r\n";
        if (!keySpecFor(unit).empty()) {
            if (!others.empty() && !flush()) return devtoolsFailure("the browser did not answer");
            keys += unit;
        } else {
            if (!keys.empty() && !flush()) return devtoolsFailure("the browser did not answer");
            others += unit;
        }
    }
    if (!flush()) return devtoolsFailure("the browser did not answer");
    return printOk();
}

int devtoolsPress(DevToolsConnection& page, const std::string& key) {
    const std::optional<KeyChord> chord = parseKeyChord(key);
    if (!chord) {
        std::fprintf(stderr, "quillmoor devtools: unknown key: %s\n", key.c_str());
        return kDevtoolsUsageError;
    }
    // A shortcut types nothing: its key goes down and up without a character.
    const int32_t shortcut = kModifierCtrl | kModifierAlt | kModifierMeta;
    bool sent = false;
    const std::optional<KeyDescription> parsed = parseKeyDescription(chord->key);
    // Ctrl, Alt or Meta, or a non-printable key, sends down and up only; a printable key with at
    // most Shift goes through pressKey.
    if ((chord->modifiers & shortcut) != 0 || !parsed->printable) {
        sent =
            page.keyDown(chord->key, chord->modifiers) && page.keyUp(chord->key, chord->modifiers);
    } else {
        sent = page.pressKey(chord->key, chord->modifiers, true);
    }
    if (!sent) return devtoolsFailure("the browser did not answer");
    return printOk();
}

int devtoolsMouseClick(DevToolsConnection& page, int x, int y, const std::string& button) {
    // Any button text other than right or middle means left; parse only lets left, right and
    // middle through.
    const int32_t number = button == "right"    ? kMouseRight
                           : button == "middle" ? kMouseMiddle
                                                : kMouseLeft;
    if (!page.mouseClick(x, y, number)) return devtoolsFailure("the browser did not answer");
    return printOk();
}

int devtoolsEmulate(DevToolsConnection& page, const EmulateOptions& options, int seconds) {
    // Metrics are set only when one of them is given; an absent width, height or scale goes to the
    // browser as 0.
    if (options.width || options.height || options.scale || options.mobile) {
        DeviceMetricsOverride metrics;
        metrics.width = options.width.value_or(0);
        metrics.height = options.height.value_or(0);
        metrics.deviceScaleFactor = options.scale.value_or(0.0);
        metrics.mobile = options.mobile;
        if (!page.setDeviceMetrics(metrics)) {
            return devtoolsFailure("the browser did not take the device metrics");
        }
    }
    if (options.userAgent && !page.overrideUserAgent(*options.userAgent)) {
        return devtoolsFailure("the browser did not take the user agent");
    }
    // The reload comes after both overrides so the page loads again under them.
    if (!page.reload()) return devtoolsFailure("the page did not reload");
    CommandWriter w;
    w.memberBool("ok", true);
    if (options.width) w.memberInt("width", *options.width);
    if (options.height) w.memberInt("height", *options.height);
    if (options.scale) w.memberDouble("scale", *options.scale);
    w.memberBool("mobile", options.mobile);
    if (options.userAgent) w.member("userAgent", *options.userAgent);
    printJsonLine(w);
    // Flushed before the hold, so a reader gets the line while the process is still waiting.
    std::fflush(stdout);
    holdUntilDone(seconds);
    return kDevtoolsOk;
}

int devtoolsBlock(DevToolsConnection& page, const std::vector<std::string>& patterns, int seconds) {
    // Static: a pool thread may still be printing when this function returns.
    static std::mutex output;
    // The handler is in place before the first rule is added. For each matched request it prints
    // the URL and the request's resource type under the mutex, then sets the answer sent back.
    const bool handled = page.setInterceptionHandler(
        [](std::string& answer, const std::string&, int32_t, const std::string& url,
           const std::string& request) {
            JsonDocument doc;
            doc.parse(request, true);
            CommandWriter w;
            w.member("url", url)
                .member("resourceType", doc.findMember("wjlx", true).getString(true));
            {
                std::lock_guard lock(output);
                printJsonLine(w);
                std::fflush(stdout);
            }
            answer = R"({"mnqqsb":true})";
        },
        "");
    if (!handled) return devtoolsFailure("the browser did not answer");
    for (const auto& pattern : patterns) {
        if (!page.addInterceptionRule(pattern, "", kInterceptAtRequest)) {
            // A refused pattern clears the rules already added before the command fails.
            page.clearInterceptionRules();
            return devtoolsFailure("the browser refused the pattern " + pattern);
        }
    }
    std::fprintf(stderr, "quillmoor devtools: blocking %zu pattern%s%s\n", patterns.size(),
                 patterns.size() == 1 ? "" : "s", seconds == 0 ? " until interrupted" : "");
    holdUntilDone(seconds);
    // The rules are cleared once the hold ends, whether by timeout or by signal.
    page.clearInterceptionRules();
    // Lines of requests answered while the rules went are out before the exit.
    std::lock_guard lock(output);
    std::fflush(stdout);
    return kDevtoolsOk;
}

}  // namespace qm
