/*
 * Turns key, mouse and touch actions into Input.* DevTools commands written with CommandWriter and
 * sent through the connection. Keys are named by a five-field comma-separated description of char
 * code, key text, printable flag, shift flag and virtual key. keySpecFor produces it from a table,
 * parseKeyDescription reads it back, and pressKey turns it into keyDown, char and keyUp events.
 * typeText splits text into UTF-8 character units and presses each with a random pause, while
 * typeChars and insertText bypass the key table. Swipes follow a stepped path from swipePath, and
 * clicks and taps hold a fixed pause between press and release.
 */
#include "browser/input_events.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <thread>

#include "browser/command_writer.h"
#include "browser/devtools_connection.h"

namespace qm {

namespace {

// Hold time between press and release in mouseClick and tap.
constexpr auto kPressPause = std::chrono::milliseconds(100);
// Typing pause range typeText falls back to when a bound is zero or negative.
constexpr int32_t kDefaultMinTypingDelayMs = 60;
constexpr int32_t kDefaultMaxTypingDelayMs = 90;
// Slack for swipePath's clamp, so a coordinate equal to its target up to rounding is kept as
// computed.
constexpr double kSwipeTolerance = 1e-7;

// The same five fields, in the same order, that specText writes and parseKeyDescription reads.
struct KeyRow {
    int32_t charCode;
    const char* key;
    bool printable;
    bool shift;
    int32_t virtualKey;
};

// Looked up by key; the first match wins (Shift, Control and Alt appear twice, harmlessly).
constexpr KeyRow kKeyTable[] = {
    {27, "Escape", false, false, 27},
    {112, "F1", false, false, 112},
    {113, "F2", false, false, 113},
    {114, "F3", false, false, 114},
    {115, "F4", false, false, 115},
    {116, "F5", false, false, 116},
    {117, "F6", false, false, 117},
    {118, "F7", false, false, 118},
    {119, "F8", false, false, 119},
    {120, "F9", false, false, 120},
    {121, "F10", false, false, 121},
    {122, "F11", false, false, 122},
    {123, "F12", false, false, 123},
    {44, "PrintScreen", false, false, 44},
    {145, "ScrollLock", false, false, 145},
    {19, "Pause", false, false, 19},
    {96, "`", true, false, 192},
    {49, "1", true, false, 49},
    {50, "2", true, false, 50},
    {51, "3", true, false, 51},
    {52, "4", true, false, 52},
    {53, "5", true, false, 53},
    {54, "6", true, false, 54},
    {55, "7", true, false, 55},
    {56, "8", true, false, 56},
    {57, "9", true, false, 57},
    {48, "0", true, false, 48},
    {45, "-", true, false, 189},
    {61, "=", true, false, 187},
    {8, "Backspace", false, false, 8},
    {45, "Insert", false, false, 45},
    {36, "Home", false, false, 36},
    {33, "PageUp", false, false, 33},
    {144, "NumLock", false, false, 144},
    {9, "Tab", false, false, 9},
    {113, "q", true, false, 81},
    {119, "w", true, false, 87},
    {101, "e", true, false, 69},
    {114, "r", true, false, 82},
    {116, "t", true, false, 84},
    {121, "y", true, false, 89},
    {117, "u", true, false, 85},
    {105, "i", true, false, 73},
    {111, "o", true, false, 79},
    {112, "p", true, false, 80},
    {91, "[", true, false, 219},
    {93, "]", true, false, 221},
    {92, "\\", true, false, 220},
    {46, "Delete", false, false, 46},
    {35, "End", false, false, 35},
    {34, "PageDown", false, false, 34},
    {20, "CapsLock", false, false, 20},
    {97, "a", true, false, 65},
    {115, "s", true, false, 83},
    {100, "d", true, false, 68},
    {102, "f", true, false, 70},
    {103, "g", true, false, 71},
    {104, "h", true, false, 72},
    {106, "j", true, false, 74},
    {107, "k", true, false, 75},
    {108, "l", true, false, 76},
    {59, ";", true, false, 186},
    {39, "'", true, false, 222},
    {13, "Enter", true, false, 13},
    {16, "Shift", false, false, 16},
    {122, "z", true, false, 90},
    {120, "x", true, false, 88},
    {99, "c", true, false, 67},
    {118, "v", true, false, 86},
    {98, "b", true, false, 66},
    {110, "n", true, false, 78},
    {109, "m", true, false, 77},
    {44, ",", true, false, 188},
    {46, ".", true, false, 190},
    {47, "/", true, false, 191},
    {16, "Shift", false, false, 16},
    {38, "ArrowUp", false, false, 38},
    {17, "Control", false, false, 17},
    {91, "Meta", false, false, 91},
    {18, "Alt", false, false, 18},
    {32, " ", true, false, 32},
    {18, "Alt", false, false, 18},
    {93, "ContextMenu", false, false, 93},
    {17, "Control", false, false, 17},
    {37, "ArrowLeft", false, false, 37},
    {40, "ArrowDown", false, false, 40},
    {39, "ArrowRight", false, false, 39},
    {126, "~", true, true, 192},
    {33, "!", true, true, 49},
    {64, "@", true, true, 50},
    {35, "#", true, true, 51},
    {36, "$", true, true, 52},
    {37, "%", true, true, 53},
    {94, "^", true, true, 54},
    {38, "&", true, true, 55},
    {42, "*", true, true, 56},
    {40, "(", true, true, 57},
    {41, ")", true, true, 48},
    {95, "_", true, true, 189},
    {43, "+", true, true, 187},
    {81, "Q", true, false, 81},
    {87, "W", true, false, 87},
    {69, "E", true, false, 69},
    {82, "R", true, false, 82},
    {84, "T", true, false, 84},
    {89, "Y", true, false, 89},
    {85, "U", true, false, 85},
    {73, "I", true, false, 73},
    {79, "O", true, false, 79},
    {80, "P", true, false, 80},
    {123, "{", true, true, 219},
    {125, "}", true, true, 221},
    {124, "|", true, true, 220},
    {65, "A", true, false, 65},
    {83, "S", true, false, 83},
    {68, "D", true, false, 68},
    {70, "F", true, false, 70},
    {71, "G", true, false, 71},
    {72, "H", true, false, 72},
    {74, "J", true, false, 74},
    {75, "K", true, false, 75},
    {76, "L", true, false, 76},
    {58, ":", true, true, 186},
    {34, "\"", true, true, 222},
    {90, "Z", true, false, 90},
    {88, "X", true, false, 88},
    {67, "C", true, false, 67},
    {86, "V", true, false, 86},
    {66, "B", true, false, 66},
    {78, "N", true, false, 78},
    {77, "M", true, false, 77},
    {60, "<", true, true, 188},
    {62, ">", true, true, 190},
    {63, "?", true, true, 191},
};

// Flags are written as 1 or 0; for example, the Tab row becomes "9,Tab,0,0,9". A key text that is
// itself a comma would add a field, which is why keySpecFor and parseKeyDescription treat the
// comma key separately.
std::string specText(const KeyRow& row) {
    return std::to_string(row.charCode) + "," + row.key + "," + (row.printable ? "1" : "0") + "," +
           (row.shift ? "1" : "0") + "," + std::to_string(row.virtualKey);
}

// Accepts only a whole-text decimal that fits int32_t. An empty text, a leading plus sign or
// space, trailing characters or an out-of-range value all fail.
bool parseInt(std::string_view text, int32_t& value) {
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

std::string keyEvent(std::string_view type, const KeyDescription& key, int32_t modifiers) {
    CommandWriter w;
    w.member("method", "Input.dispatchKeyEvent").beginObject("params").member("type", type);
    // keyDown names the code before the key, keyUp the other way round.
    if (type == "keyDown") {
        w.memberInt("windowsVirtualKeyCode", key.virtualKey).member("key", key.key);
    } else {
        w.member("key", key.key).memberInt("windowsVirtualKeyCode", key.virtualKey);
    }
    // Zero or negative modifiers leave the member out entirely.
    if (modifiers > 0) w.memberInt("modifiers", modifiers);
    w.endObject();
    return w.text();
}

// Carries only the text, with no key, code or modifiers, so any character unit can be sent this
// way.
std::string charEvent(std::string_view text) {
    CommandWriter w;
    w.member("method", "Input.dispatchKeyEvent")
        .beginObject("params")
        .member("type", "char")
        .member("text", text)
        .endObject();
    return w.text();
}

std::string touchEvent(const std::vector<TouchPoint>& points, std::string_view type,
                       std::optional<int32_t> modifiers, std::optional<int64_t> timestamp) {
    CommandWriter w;
    w.member("method", "Input.dispatchTouchEvent").beginObject("params").beginArray("touchPoints");
    // Ending touches carry no points, whatever was given.
    if (type != "touchEnd" && type != "touchCancel") {
        for (const auto& p : points) {
            w.beginObject().memberInt("x", p.x).memberInt("y", p.y);
            // Zero fields are omitted, so a point given only x and y sends just those two.
            if (p.radiusX != 0) w.memberInt("radiusX", p.radiusX);
            if (p.radiusY != 0) w.memberInt("radiusY", p.radiusY);
            if (p.rotationAngle != 0) w.memberInt("rotationAngle", p.rotationAngle);
            if (p.force != 0) w.memberInt("force", p.force);
            if (p.id != 0) w.memberInt("id", p.id);
            w.endObject();
        }
    }
    w.endArray().member("type", type);
    // Modifiers and timestamp appear only when supplied, zero included.
    if (modifiers) w.memberInt("modifiers", *modifiers);
    if (timestamp) w.memberInt("timestamp", *timestamp);
    w.endObject();
    return w.text();
}

// Unknown button numbers give an empty name, and pressOrRelease then sends no button member.
const char* buttonName(int32_t button) {
    switch (button) {
        case kMouseLeft:
            return "left";
        case kMouseMiddle:
            return "middle";
        case kMouseRight:
            return "right";
        default:
            return "";
    }
}

// Starts a mouse event at (x, y): the method and the params object with its type and place,
// left open for the rest of the event's members.
void startMouseEvent(CommandWriter& w, std::string_view type, int32_t x, int32_t y) {
    w.member("method", "Input.dispatchMouseEvent")
        .beginObject("params")
        .member("type", type)
        .memberInt("x", x)
        .memberInt("y", y);
}

// Press and release always carry clickCount 1.
std::string pressOrRelease(std::string_view type, int32_t x, int32_t y, int32_t button) {
    CommandWriter w;
    startMouseEvent(w, type, x, y);
    const std::string name = buttonName(button);
    if (!name.empty()) w.member("button", name);
    w.memberInt("clickCount", 1).endObject();
    return w.text();
}

// Inclusive range; the distribution needs minMs <= maxMs, which typeText ensures before calling.
// Each thread seeds its own generator once.
int32_t randomPause(int32_t minMs, int32_t maxMs) {
    thread_local std::mt19937 generator{std::random_device{}()};
    return std::uniform_int_distribution<int32_t>(minMs, maxMs)(generator);
}

}  // namespace

std::optional<KeyDescription> parseKeyDescription(std::string_view text) {
    // The comma key is matched whole before splitting, since its key field is itself a comma.
    if (text == kCommaKeyDescription) return KeyDescription{44, ",", true, false, 188};
    std::string_view fields[5];
    size_t count = 0;
    for (;;) {
        const size_t comma = text.find(',');
        // Five fields are already stored only if another comma followed the fifth, that is, a
        // sixth field exists.
        if (count == 5) return std::nullopt;
        fields[count++] = text.substr(0, comma);
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    // Fewer than five fields, including an empty text, give no value.
    if (count != 5) return std::nullopt;
    KeyDescription key;
    // Only the two numeric fields are validated; the key text may be empty, and any flag text
    // other than "1" reads as false.
    if (!parseInt(fields[0], key.charCode) || !parseInt(fields[4], key.virtualKey)) {
        return std::nullopt;
    }
    key.key = std::string(fields[1]);
    key.printable = fields[2] == "1";
    key.shift = fields[3] == "1";
    return key;
}

// Returns the description pressKey expects for one text unit, or "" when nothing matches, which
// parseKeyDescription rejects. "\r\n" maps to the Enter description; a lone "\r" or "\n" and any
// character outside the table have no row.
std::string keySpecFor(std::string_view key) {
    if (key == ",") return kCommaKeyDescription;
    if (key == "\r\n") return kEnterKeyDescription;
    for (const auto& row : kKeyTable) {
        if (key == row.key) return specText(row);
    }
    return "";
}

// No byte is dropped, so concatenating the units gives the input back.
std::vector<std::string> textUnits(std::string_view text) {
    std::vector<std::string> units;
    size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The lead byte gives the expected length; a byte from 0x80 to 0xBF cannot start a
        // character and counts as one.
        size_t length = lead < 0x80    ? 1
                        : lead >= 0xF0 ? 4
                        : lead >= 0xE0 ? 3
                        : lead >= 0xC0 ? 2
                                       : 1;
        if (lead == '\r' && i + 1 < text.size() && text[i + 1] == '\n') length = 2;
        // A cut-off character at the end stays whole as far as it goes.
        length = std::min(length, text.size() - i);
        // Continuation bytes must follow; a stray one is a unit of its own.
        for (size_t k = 1; lead >= 0x80 && k < length; ++k) {
            // Example: "\xC3!" has a lead expecting two bytes, but '!' is no continuation, so the
            // units are "\xC3" and "!". By contrast, "é!" gives "é" and "!".
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
                length = k;
                break;
            }
        }
        units.emplace_back(text.substr(i, length));
        i += length;
    }
    return units;
}

// Moves along the axis with the larger distance (x on a tie) in equal strides, while the other
// axis follows in stairs of the same stride.
std::vector<TouchPoint> swipePath(int32_t x, int32_t y, int32_t dx, int32_t dy, int32_t step) {
    const bool majorIsY = std::abs(dx) < std::abs(dy);
    const int32_t majorStart = majorIsY ? y : x;
    const int32_t minorStart = majorIsY ? x : y;
    const int32_t majorDistance = majorIsY ? dy : dx;
    const int32_t minorDistance = majorIsY ? dx : dy;
    const double majorLength = std::abs(static_cast<double>(majorDistance));
    const double minorLength = std::abs(static_cast<double>(minorDistance));
    const double ratio =
        minorLength > 0 ? majorLength / minorLength : std::numeric_limits<double>::infinity();
    // Step values below 1 count as 1 and at least one step is taken; stride is truncated, so
    // r*stride never passes the major target.
    const int32_t steps =
        std::max<int32_t>(1, static_cast<int32_t>(majorLength / std::max(step, 1)));
    const int32_t stride = static_cast<int32_t>(majorLength / steps);
    // A zero distance gets sign -1; the clamp then pins that axis to its start, since any stride
    // away lies beyond the target.
    const int32_t majorSign = majorDistance > 0 ? 1 : -1;
    const int32_t minorSign = minorDistance > 0 ? 1 : -1;
    const double majorTarget = static_cast<double>(majorStart) + majorDistance;
    const double minorTarget = static_cast<double>(minorStart) + minorDistance;
    auto clamp = [](double value, double target, int32_t sign) {
        const bool beyond =
            sign > 0 ? value - target > kSwipeTolerance : target - value > kSwipeTolerance;
        return beyond ? target : value;
    };

    std::vector<TouchPoint> path;
    // stairs counts minor strides taken; it rises each time r passes floor(stairs*ratio), about
    // one minor stride per ratio major strides. Example: dx=100, dy=20, step=10 gives ratio 5 and
    // ten strides of 10. The points are (10,10) to (50,10), then (60,20) to (100,20), then the end
    // (100,20).
    int64_t stairs = 1;
    double threshold = std::floor(ratio);
    for (int32_t r = 1; r <= steps; ++r) {
        if (r > threshold) {
            ++stairs;
            threshold = std::floor(static_cast<double>(stairs) * ratio);
        }
        const double major =
            clamp(majorStart + static_cast<double>(majorSign) * r * stride, majorTarget, majorSign);
        // The minor coordinate can overshoot and is clamped. Example: dx=100, dy=15, step=10
        // reaches 20 on the second stair and is set to 15.
        const double minor = clamp(minorStart + static_cast<double>(minorSign) * stairs * stride,
                                   minorTarget, minorSign);
        TouchPoint p;
        p.x = static_cast<int32_t>(majorIsY ? minor : major);
        p.y = static_cast<int32_t>(majorIsY ? major : minor);
        path.push_back(p);
    }
    // The exact end is appended after the stepped points, so the path always ends on (x+dx, y+dy),
    // possibly repeating the previous point.
    TouchPoint end;
    end.x = x + dx;
    end.y = y + dy;
    path.push_back(end);
    return path;
}

// --- Operations -----------------------------------------------------------------------------

bool DevToolsConnection::dispatchKeyEvent(const std::string& type, int32_t modifiers,
                                          int32_t windowsVirtualKeyCode) {
    // Unlike keyDown, always sends modifiers and the virtual key and no key text. The command is
    // built first, and nothing is sent if connecting fails.
    CommandWriter w;
    w.member("method", "Input.dispatchKeyEvent")
        .beginObject("params")
        .member("type", type)
        .memberInt("modifiers", modifiers)
        .memberInt("windowsVirtualKeyCode", windowsVirtualKeyCode)
        .endObject();
    const std::string command = w.text();
    return ensureConnected() && postCommand(command);
}

// A description that does not parse fails before the connection is touched.
bool DevToolsConnection::keyDown(const std::string& description, int32_t modifiers) {
    const std::optional<KeyDescription> key = parseKeyDescription(description);
    if (!key) return false;
    const std::string command = keyEvent("keyDown", *key, modifiers);
    return ensureConnected() && postCommand(command);
}

bool DevToolsConnection::keyUp(const std::string& description, int32_t modifiers) {
    const std::optional<KeyDescription> key = parseKeyDescription(description);
    if (!key) return false;
    const std::string command = keyEvent("keyUp", *key, modifiers);
    return ensureConnected() && postCommand(command);
}

bool DevToolsConnection::pressKey(const std::string& description, int32_t modifiers,
                                  bool withDownUp) {
    const std::optional<KeyDescription> key = parseKeyDescription(description);
    if (!key) return false;
    // Zero or negative modifiers become kModifierShift for rows marked shift, such as "!", and 0
    // otherwise; a positive value is sent as given.
    if (modifiers < 1) modifiers = key->shift ? kModifierShift : 0;
    // Non-printable keys get only keyDown and keyUp, whatever withDownUp says, and no char event.
    if (!key->printable) {
        keyDown(description, modifiers);
        keyUp(description, modifiers);
        return false;
    }
    // With withDownUp the order is keyDown, char, keyUp, and a failed keyDown stops before the
    // char event; without it only the char event is sent.
    if (withDownUp && !keyDown(description, modifiers)) return false;
    CommandWriter w;
    w.member("method", "Input.dispatchKeyEvent")
        .beginObject("params")
        .member("type", "char")
        .member("key", key->key)
        // Enter types a carriage return, as a real keyboard does.
        .member("text", key->key == "Enter" ? "\r" : key->key)
        .memberInt("modifiers", modifiers)
        .endObject();
    if (!ensureConnected() || !postCommand(w.text())) return false;
    return withDownUp ? keyUp(description, modifiers) : true;
}

bool DevToolsConnection::typeText(const std::string& text, int32_t minDelayMs, int32_t maxDelayMs,
                                  int32_t modifiers) {
    // Example: min=100, max=0 gives max 90 and then a swap to the range 90..100.
    if (minDelayMs <= 0) minDelayMs = kDefaultMinTypingDelayMs;
    if (maxDelayMs <= 0) maxDelayMs = kDefaultMaxTypingDelayMs;
    if (maxDelayMs < minDelayMs) std::swap(minDelayMs, maxDelayMs);
    const std::vector<std::string> units = textUnits(text);
    // Empty text has no units and fails.
    if (units.empty()) return false;
    for (const std::string& unit : units) {
        // Each unit goes through the key table, so typing stops at the first unit without a row. A
        // pause follows every unit, the last included.
        if (!pressKey(keySpecFor(unit), modifiers, true)) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(randomPause(minDelayMs, maxDelayMs)));
    }
    return true;
}

bool DevToolsConnection::typeChars(const std::string& text) {
    const std::vector<std::string> units = textUnits(text);
    // Connects once up front, then sends one char event per unit without the key table; it stops
    // at the first failed post.
    if (units.empty() || !ensureConnected()) return false;
    for (const std::string& unit : units) {
        if (!postCommand(charEvent(unit))) return false;
    }
    return true;
}

// The whole text goes in one command, and success is the ok status of execute's answer rather than
// a post.
bool DevToolsConnection::insertText(const std::string& text) {
    CommandWriter w;
    w.member("method", "Input.insertText").beginObject("params").member("text", text).endObject();
    return execute(w.text()).ok();
}

bool DevToolsConnection::dispatchMouseEvent(const std::string& type, int32_t x, int32_t y,
                                            int32_t modifiers, const std::string& button,
                                            int32_t clickCount, int32_t deltaX, int32_t deltaY) {
    CommandWriter w;
    startMouseEvent(w, type, x, y);
    // Zero modifiers, an empty button and zero clickCount are left out rather than sent.
    if (modifiers != 0) w.memberInt("modifiers", modifiers);
    if (!button.empty()) w.member("button", button);
    if (clickCount != 0) w.memberInt("clickCount", clickCount);
    // The browser refuses a wheel event without both deltas, zero or not.
    const bool wheel = type == "mouseWheel";
    if (wheel || deltaX != 0) w.memberInt("deltaX", deltaX);
    if (wheel || deltaY != 0) w.memberInt("deltaY", deltaY);
    w.endObject();
    const std::string command = w.text();
    return ensureConnected() && postCommand(command);
}

bool DevToolsConnection::mouseDown(int32_t x, int32_t y, int32_t button) {
    const std::string command = pressOrRelease("mousePressed", x, y, button);
    return ensureConnected() && postCommand(command);
}

bool DevToolsConnection::mouseUp(int32_t x, int32_t y, int32_t button) {
    const std::string command = pressOrRelease("mouseReleased", x, y, button);
    return ensureConnected() && postCommand(command);
}

bool DevToolsConnection::mouseClick(int32_t x, int32_t y, int32_t button) {
    // No release is sent if the press fails.
    if (!mouseDown(x, y, button)) return false;
    std::this_thread::sleep_for(kPressPause);
    return mouseUp(x, y, button);
}

// Sends only type and position: no button, modifiers or click count.
bool DevToolsConnection::mouseMove(int32_t x, int32_t y) {
    CommandWriter w;
    w.member("method", "Input.dispatchMouseEvent")
        .beginObject("params")
        .member("type", "mouseMoved")
        .memberInt("x", x)
        .memberInt("y", y)
        .endObject();
    const std::string command = w.text();
    return ensureConnected() && postCommand(command);
}

bool DevToolsConnection::mouseWheel(int32_t x, int32_t y, int32_t deltaX, int32_t deltaY) {
    // Modifiers and clickCount of 0 are omitted downstream; the button "none" and both deltas are
    // always sent.
    return dispatchMouseEvent("mouseWheel", x, y, 0, "none", 0, deltaX, deltaY);
}

bool DevToolsConnection::dispatchTouchEvent(const std::vector<TouchPoint>& points,
                                            const std::string& type,
                                            std::optional<int32_t> modifiers,
                                            std::optional<int64_t> timestamp) {
    const std::string command = touchEvent(points, type, modifiers, timestamp);
    return ensureConnected() && postCommand(command);
}

bool DevToolsConnection::touchStart(int32_t x, int32_t y) {
    return dispatchTouchEvent({TouchPoint{x, y}}, "touchStart");
}

bool DevToolsConnection::touchMove(int32_t x, int32_t y) {
    return dispatchTouchEvent({TouchPoint{x, y}}, "touchMove");
}

bool DevToolsConnection::touchEnd() {
    // The point passed here is dropped by touchEvent, which sends touchEnd with an empty point
    // list.
    return dispatchTouchEvent({TouchPoint{}}, "touchEnd");
}

bool DevToolsConnection::tap(int32_t x, int32_t y) {
    if (!touchStart(x, y)) return false;
    std::this_thread::sleep_for(kPressPause);
    // The release is a touchEnd, whose point list touchEvent empties.
    return dispatchTouchEvent({TouchPoint{x, y}}, "touchEnd");
}

// Moves follow swipePath with no pause between them; a failed move returns without sending
// touchEnd.
bool DevToolsConnection::swipe(int32_t x, int32_t y, int32_t dx, int32_t dy, int32_t step) {
    if (!touchStart(x, y)) return false;
    for (const TouchPoint& p : swipePath(x, y, dx, dy, step)) {
        if (!touchMove(p.x, p.y)) return false;
    }
    return touchEnd();
}

}  // namespace qm
