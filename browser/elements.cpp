/*
 * Gives DevToolsConnection its element operations by building JavaScript text and running it
 * through evaluate in a chosen execution context. An element is named by a selector and an index.
 * selectorSnippet turns the selector into a querySelectorAll list, or into a call to an injected
 * XPath function that returns an array when usesXPath is set; ElementCall then appends the index
 * and a property or method suffix. Setters report whether the snippet ran without throwing, while
 * getters hand back the string, number or boolean the result holds. getElementPagePosition
 * converts a frame-local position to page coordinates by messaging between frames, and the image
 * getters decode data addresses or fetch the frame's loaded resources.
 */
#include "browser/elements.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <climits>
#include <cmath>
#include <optional>
#include <vector>

#include "browser/command_writer.h"
#include "browser/devtools_connection.h"
#include "browser/evaluation.h"
#include "browser/frames.h"
#include "browser/screenshots.h"
#include "support/text_codec.h"

namespace qm {

namespace {

// Turns the result of document.evaluate into an array, so that an XPath selector is indexed
// like the NodeList of querySelectorAll.
constexpr std::string_view kXPathFunction =
    "function zorvakxpath(STR_XPATH){var xresult=document.evaluate(STR_XPATH,document,null,"
    "XPathResult.ANY_TYPE,null);var xnodes=[];var xres;while(xres=xresult.iterateNext())"
    "{xnodes.push(xres);}\r\nreturn xnodes;}\r\n";

// pageTimeToken pads the millisecond count with '0' or cuts it to exactly this many characters, so
// every token has the same length.
constexpr size_t kTokenLength = 13;
// Messages of the offset snippet are "x,y,zorvak": short, and marked.
constexpr const char* kOffsetMark = ",zorvak";

// Where an XPath function comes first, the snippet starts with it.
struct Snippet {
    std::string prefix;  // "" or the XPath function
    std::string list;    // the expression that yields the matching elements
};

// The selector is escaped once here for a single-quoted literal. Both forms yield a list that is
// indexed the same way, so callers never need to know which kind of selector was used.
Snippet selectorSnippet(bool useXPath, const std::string& selector) {
    const std::string escaped = escapeSelector(selector);
    if (useXPath) return {std::string(kXPathFunction), "zorvakxpath('" + escaped + "')"};
    return {"", "document.querySelectorAll('" + escaped + "')"};
}

// The index goes in unchecked. A negative or too large index yields undefined in the page, so a
// suffix that reads or calls anything on it throws, and succeeded then reports false.
std::string elementAt(const Snippet& s, int32_t index) {
    return s.list + "[" + std::to_string(index) + "]";
}

// A call counts only when evaluate itself went through and the page threw nothing. A snippet that
// merely returns undefined still counts.
bool succeeded(bool evaluated, const EvaluateResult& r) {
    return evaluated && !r.exceptionThrown;
}

double wholeNumber(std::string_view text) {
    double value = 0.0;
    // from_chars leaves value at 0.0 when nothing parses, so "abc" reads as 0. NaN and infinities
    // also become 0, and the rest is cut toward zero: "12.7" gives 12, "-3.2" gives -3.
    std::from_chars(text.data(), text.data() + text.size(), value);
    return std::isfinite(value) ? std::trunc(value) : 0.0;
}

std::vector<std::string> splitText(std::string_view text, char separator) {
    std::vector<std::string> parts;
    // Empty parts are kept, and there is always at least one part: "" gives {""}, and "a,,b" gives
    // {"a","","b"}.
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(separator, start);
        // When no separator is left, at is npos, and substr clamps the count, so the last part
        // runs to the end of the text.
        parts.emplace_back(text.substr(start, at - start));
        if (at == std::string_view::npos) return parts;
        start = at + 1;
    }
}

// "x,y" as two whole numbers; false when there are fewer than two parts.
bool readPair(const std::string& text, double& first, double& second) {
    // Empty text and a lone "5" both fail, since they have one part. For "1,2,3", only 1 and 2 are
    // read.
    if (text.empty()) return false;
    const auto parts = splitText(text, ',');
    if (parts.size() < 2) return false;
    first = wholeNumber(parts[0]);
    second = wholeNumber(parts[1]);
    return true;
}

bool contextIdAtLeastOne(const std::string& context) {
    const std::string first = TextCodec::firstPart(context);
    int64_t id = 0;
    auto [end, error] = std::from_chars(first.data(), first.data() + first.size(), id);
    // The first part must parse wholly as an integer of at least 1: "3" passes, while "", "0" and
    // "3x" do not.
    return error == std::errc() && end == first.data() + first.size() && id >= 1;
}

// The bytes of a base64 image data address ("data:image/TYPE;base64,DATA"); nullopt when
// the address is not one.
std::optional<std::string> decodeImageDataUrl(const std::string& address) {
    constexpr std::string_view kScheme = "data:image/";
    constexpr std::string_view kMarker = ";base64,";
    if (address.compare(0, kScheme.size(), kScheme) != 0) return std::nullopt;
    // For example, "data:image/png;base64,DATA" passes, but an address with a comma before
    // ";base64," is rejected even though it starts with the scheme.
    const size_t marker = address.find(kMarker);
    // The marker must close the media type, not lie inside the data.
    if (marker == std::string::npos || address.find(',') < marker) return std::nullopt;
    return TextCodec::base64Decode(std::string_view(address).substr(marker + kMarker.size()));
}

std::string pageTimeToken() {
    using namespace std::chrono;
    std::string token =
        std::to_string(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
    // resize pads with '0' when the count is short and cuts it when long.
    token.resize(kTokenLength, '0');
    return token;
}

std::string listenerSnippet(const std::string& token) {
    // The listener starts each frame with this token and "-1,-1". It stores only string messages
    // shorter than 19 characters that contain the mark, so other postMessage traffic on the page
    // leaves the offset alone. Running it again replaces the token and resets the offset.
    return "var zorvakzuobiao666 = \"" + token +
           "\";\r\nvar zorvakzuobiao666xy = \"-1,-1\";\r\n"
           "window.onmessage = function(e){\r\n"
           "if (typeof e.data == \"string\" && e.data.length < 19 && e.data.indexOf(\"" +
           kOffsetMark +
           "\") != -1) { zorvakzuobiao666xy = e.data; }\r\n"
           "};";
}

// Posts to the k-th iframe its content box offset inside this frame. The border and padding
// are added so that the offset lands on the child's own (0, 0).
std::string offsetSnippet(size_t k) {
    // Example: an iframe whose box starts at left 100, with a 2px left border and 5px left
    // padding, is posted x = 107. The target origin '*' lets the message reach a child frame of
    // any origin.
    const std::string frame = "document.querySelectorAll('iframe')[" + std::to_string(k) + "]";
    return "function taptap95564(){\r\nvar f = " + frame +
           ";\r\nvar r = f.getBoundingClientRect();\r\nvar s = getComputedStyle(f);\r\n"
           "var x = Math.round(r.left + f.clientLeft + parseFloat(s.paddingLeft));\r\n"
           "var y = Math.round(r.top + f.clientTop + parseFloat(s.paddingTop));\r\n"
           "return x + \",\" + y + \"" +
           kOffsetMark + "\";\r\n}\r\n" + frame + ".contentWindow.postMessage(taptap95564(), '*');";
}

}  // namespace

// Values and attribute names pass through here too, since they all land in single-quoted literals.
// Example: a[title='x'] becomes a[title=\'x\'].
std::string escapeSelector(std::string_view selector) {
    std::string out;
    out.reserve(selector.size() + 8);
    for (char c : selector) {
        // A backslash or line break would end or change the literal the selector sits in.
        switch (c) {
            case '\'':
                out += "\\'";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// --- Snippets of one element -------------------------------------------------------------

namespace {

// Runs `prefix + element + suffix` (or the list's `.length` when whole is set).
struct ElementCall {
    DevToolsConnection& page;
    // This is read from usesXPath each time a call is built, so it follows the connection's
    // current mode.
    bool useXPath;

    bool run(const std::string& selector, int32_t index, const std::string& suffix,
             const std::string& context, EvaluateResult& r) const {
        // run returns evaluate's own success, and flag adds the thrown-exception check. text
        // checks neither and returns whatever stringValue holds after the call.
        const Snippet s = selectorSnippet(useXPath, selector);
        return page.evaluate(s.prefix + elementAt(s, index) + suffix, context, &r);
    }
    bool flag(const std::string& selector, int32_t index, const std::string& suffix,
              const std::string& context) const {
        EvaluateResult r;
        return succeeded(run(selector, index, suffix, context, r), r);
    }
    std::string text(const std::string& selector, int32_t index, const std::string& suffix,
                     const std::string& context) const {
        EvaluateResult r;
        run(selector, index, suffix, context, r);
        return r.stringValue;
    }
};

}  // namespace

bool DevToolsConnection::scrollElementBy(int32_t dx, int32_t dy, const std::string& selector,
                                         int32_t index, const std::string& context) {
    const std::string args = "(" + std::to_string(dx) + "," + std::to_string(dy) + ")";
    EvaluateResult r;
    // With no selector, the window itself scrolls, and evaluate gets an empty context, so the
    // context argument is not used.
    if (selector.empty()) return succeeded(evaluate("window.scrollBy" + args, {}, &r), r);
    return ElementCall{*this, usesXPath()}.flag(selector, index, ".scrollBy" + args, context);
}

bool DevToolsConnection::scrollElementTo(int32_t x, int32_t y, const std::string& selector,
                                         int32_t index, const std::string& context) {
    const std::string args = "(" + std::to_string(x) + "," + std::to_string(y) + ")";
    EvaluateResult r;
    if (selector.empty()) return succeeded(evaluate("window.scrollTo" + args, {}, &r), r);
    return ElementCall{*this, usesXPath()}.flag(selector, index, ".scrollTo" + args, context);
}

ElementPoint DevToolsConnection::getElementPosition(const std::string& selector, int32_t index,
                                                    const std::string& context) {
    const Snippet s = selectorSnippet(usesXPath(), selector);
    const std::string snippet = s.prefix + (usesXPath() ? "\r\n" : "") +
                                "function taptap2223(){\r\nvar n = " + elementAt(s, index) +
                                ".getBoundingClientRect();\r\nreturn n.x+\",\"+n.y;\r\n}\r\n"
                                "taptap2223();";
    EvaluateResult r;
    // The result is not checked for success; readPair alone decides whether it is used.
    evaluate(snippet, context, &r);
    ElementPoint p;
    double x = 0.0;
    double y = 0.0;
    // A result that is not "x,y" leaves p as ElementPoint default-constructs it.
    if (readPair(r.stringValue, x, y)) p = ElementPoint{x, y};
    return p;
}

ElementSize DevToolsConnection::getElementSize(const std::string& selector, int32_t index,
                                               const std::string& context) {
    const Snippet s = selectorSnippet(usesXPath(), selector);
    const std::string snippet = s.prefix + (usesXPath() ? "\r\n" : "") +
                                "function zorvak_daxiao(){\r\nvar n = " + elementAt(s, index) +
                                ".getBoundingClientRect();\r\nreturn n.width+\",\"+n.height;\r\n}"
                                "\r\nzorvak_daxiao();";
    EvaluateResult r;
    evaluate(snippet, context, &r);
    ElementSize size;
    double width = 0.0;
    double height = 0.0;
    if (readPair(r.stringValue, width, height)) {
        auto toInt = [](double v) {
            // Clamping before the cast keeps an out-of-range value inside int32, so 3e9 becomes
            // INT32_MAX instead of overflowing the conversion.
            return static_cast<int32_t>(std::clamp(v, double{INT32_MIN}, double{INT32_MAX}));
        };
        size = ElementSize{toInt(width), toInt(height)};
    }
    return size;
}

ElementPoint DevToolsConnection::getElementPagePosition(const std::string& selector, int32_t index,
                                                        const std::string& context,
                                                        bool refreshFrames) {
    // A context without an id of at least 1 gets the frame-local position from the call without a
    // context, with no offsets added.
    if (!contextIdAtLeastOne(context)) return getElementPosition(selector, index);
    if (refreshFrames) {
        // The filled vector is dropped here; the frames are read afterwards through lastFrames.
        std::vector<FrameInfo> frames;
        getFramesWithContexts(frames);
    }
    ElementPoint p = getElementPosition(selector, index, context);
    // If either coordinate is -1, the point is returned unadjusted.
    if (!(std::fabs(p.x + 1) > 1e-7 && std::fabs(p.y + 1) > 1e-7)) return p;

    // The chain of frames from the element's frame up to the top frame.
    const std::vector<FrameInfo> frames = lastFrames();
    // chain[0] is the element's own frame, and each later entry is the parent of the one before.
    // If no frame has this context, the chain stays empty and p comes back as read.
    std::vector<const FrameInfo*> chain;
    for (const auto& f : frames) {
        if (f.context == context) {
            chain.push_back(&f);
            break;
        }
    }
    // The size bound ends the walk if parent handles form a cycle. A parent handle that names no
    // known frame also stops the climb.
    while (!chain.empty() && !chain.back()->parentHandle.empty() && chain.size() <= frames.size()) {
        const FrameInfo* parent = nullptr;
        for (const auto& f : frames) {
            if (f.handle == chain.back()->parentHandle) parent = &f;
            if (parent) break;
        }
        if (parent == nullptr) break;
        chain.push_back(parent);
    }

    const std::string token = pageTimeToken();
    const std::string listener = listenerSnippet(token);
    // Each frame of the chain needs its listener in place before any offsets are posted.
    for (const FrameInfo* f : chain) evaluate(listener, f->context);

    // Every frame of the chain tells each of its iframes its offset.
    for (const auto& f : frames) {
        EvaluateResult mark;
        // Only frames whose variable holds this call's token post offsets. Those are the chain
        // frames; frames where evaluate fails or that hold an older token are skipped.
        if (!evaluate("zorvakzuobiao666", f.context, &mark) || mark.stringValue != token) {
            continue;
        }
        EvaluateResult count;
        evaluate("document.querySelectorAll('iframe').length", f.context, &count);
        for (int32_t k = 0; k < count.intValue; ++k) {
            evaluate(offsetSnippet(static_cast<size_t>(k)), f.context);
        }
    }

    for (const FrameInfo* f : chain) {
        EvaluateResult r;
        // A frame that stored an offset reads "T,107,40,zorvak", which is four parts, so it adds
        // 107 and 40. A frame that stored nothing reads "T,-1,-1", which is three parts, and is
        // skipped. The top frame is one such case, since no frame here posts to it.
        evaluate("zorvakzuobiao666+','+zorvakzuobiao666xy;", f->context, &r);
        const auto parts = splitText(r.stringValue, ',');
        if (parts.size() != 4 || parts[0] != token) continue;
        int32_t dx = -1;
        int32_t dy = -1;
        auto whole = [](const std::string& t, int32_t& v) {
            auto [end, error] = std::from_chars(t.data(), t.data() + t.size(), v);
            return error == std::errc() && end == t.data() + t.size();
        };
        // Negative or unparsable offsets add nothing, so a frame whose offset is unknown leaves p
        // as it is.
        if (whole(parts[1], dx) && whole(parts[2], dy) && dx >= 0 && dy >= 0) {
            p.x += dx;
            p.y += dy;
        }
    }
    return p;
}

std::string DevToolsConnection::getPageHtml(const std::string& context) {
    EvaluateResult r;
    // Reads the first html element, so the result covers the whole document of that context.
    evaluate("document.querySelectorAll('html')[0].outerHTML", context, &r);
    return r.stringValue;
}

std::string DevToolsConnection::getPageText(const std::string& context) {
    EvaluateResult r;
    evaluate("document.querySelectorAll('html')[0].outerText", context, &r);
    return r.stringValue;
}

bool DevToolsConnection::setValue(const std::string& value, const std::string& selector,
                                  int32_t index, const std::string& context) {
    // The value is escaped into a single-quoted literal. The result is true only when the
    // assignment ran without throwing.
    return ElementCall{*this, usesXPath()}.flag(selector, index,
                                                ".value='" + escapeSelector(value) + "'", context);
}

bool DevToolsConnection::setInnerText(const std::string& value, const std::string& selector,
                                      int32_t index, const std::string& context) {
    return ElementCall{*this, usesXPath()}.flag(
        selector, index, ".innerText='" + escapeSelector(value) + "'", context);
}

bool DevToolsConnection::setAttribute(const std::string& value, const std::string& name,
                                      const std::string& selector, int32_t index,
                                      const std::string& context) {
    // Both the name and the value are escaped, each into its own single-quoted argument.
    return ElementCall{*this, usesXPath()}.flag(
        selector, index,
        ".setAttribute('" + escapeSelector(name) + "','" + escapeSelector(value) + "')", context);
}

bool DevToolsConnection::setInnerHtml(const std::string& value, const std::string& selector,
                                      int32_t index, const std::string& context) {
    return ElementCall{*this, usesXPath()}.flag(
        selector, index, ".innerHTML='" + escapeSelector(value) + "'", context);
}

std::string DevToolsConnection::getOuterText(const std::string& selector, int32_t index,
                                             const std::string& context) {
    return ElementCall{*this, usesXPath()}.text(selector, index, ".outerText", context);
}

std::string DevToolsConnection::getOuterHtml(const std::string& selector, int32_t index,
                                             const std::string& context) {
    return ElementCall{*this, usesXPath()}.text(selector, index, ".outerHTML", context);
}

std::string DevToolsConnection::getValue(const std::string& selector, int32_t index,
                                         const std::string& context) {
    return ElementCall{*this, usesXPath()}.text(selector, index, ".value", context);
}

std::string DevToolsConnection::getInnerText(const std::string& selector, int32_t index,
                                             const std::string& context) {
    return ElementCall{*this, usesXPath()}.text(selector, index, ".innerText", context);
}

std::string DevToolsConnection::getAttribute(const std::string& name, const std::string& selector,
                                             int32_t index, const std::string& context) {
    return ElementCall{*this, usesXPath()}.text(
        selector, index, ".getAttribute('" + escapeSelector(name) + "')", context);
}

std::string DevToolsConnection::getInnerHtml(const std::string& selector, int32_t index,
                                             const std::string& context) {
    return ElementCall{*this, usesXPath()}.text(selector, index, ".innerHTML", context);
}

bool DevToolsConnection::setFocus(bool focus, const std::string& selector, int32_t index,
                                  const std::string& context) {
    // focus() or blur() is called on the element, depending on the flag.
    return ElementCall{*this, usesXPath()}.flag(selector, index, focus ? ".focus()" : ".blur()",
                                                context);
}

bool DevToolsConnection::dispatchEvent(const std::string& eventType, const std::string& selector,
                                       int32_t index, const std::string& context) {
    const Snippet s = selectorSnippet(usesXPath(), selector);
    // The type goes in through jsStringLiteral, and bubbles is set, so listeners on ancestors see
    // the event too.
    const std::string snippet = "var zorvakevent =new Event(" + jsStringLiteral(eventType) +
                                ", {\"bubbles\":true, \"cancelable\":false});\r\n" + s.prefix +
                                elementAt(s, index) + ".dispatchEvent(zorvakevent);";
    EvaluateResult r;
    return succeeded(evaluate(snippet, context, &r), r);
}

std::string DevToolsConnection::getElementImage(bool fromBackground, const std::string& selector,
                                                int32_t index, const std::string& context,
                                                bool refreshFrames) {
    EvaluateResult r;
    const bool evaluated = ElementCall{*this, usesXPath()}.run(
        selector, index, fromBackground ? ".style.backgroundImage" : ".src", context, r);
    // An evaluation that failed or threw, such as a missing element, yields "".
    if (!succeeded(evaluated, r)) return "";
    std::string address = r.stringValue;
    if (fromBackground) {
        // Only the quoted form is read. For 'url("img/a.png")', open is 0 and close is 14, so
        // address becomes "img/a.png". An unquoted url(a.png) returns "".
        const size_t open = address.find("url(\"");
        if (address.find("url(") == std::string::npos || open == std::string::npos) return "";
        const size_t close = address.find("\")", open + 5);
        if (close == std::string::npos) return "";
        address = address.substr(open + 5, close - open - 5);
    }
    // A data address is decoded directly, with no frame lookup.
    if (auto bytes = decodeImageDataUrl(address)) return *bytes;

    // Anything else the browser has loaded already: read it from the frame's resources.
    if (refreshFrames) {
        std::vector<FrameInfo> frames;
        getFramesWithContexts(frames);
    }
    std::string frameHandle;
    for (const auto& f : lastFrames()) {
        // An empty context picks the top frame, the one with no parent handle; otherwise the frame
        // with this exact context is used. No match returns "".
        if (context.empty() ? f.parentHandle.empty() : f.context == context) {
            frameHandle = f.handle;
            break;
        }
    }
    if (frameHandle.empty()) return "";
    EvaluateResult absolute;
    // The address comes from the page: it goes in as a string literal, never as code.
    evaluate(
        "function zorvak_zhuanhuanlujing(url){\r\n        var a = document.createElement('A');"
        "\r\n        a.href = url;\r\n        url = a.href;\r\n        return url;\r\n    };"
        "\r\nzorvak_zhuanhuanlujing(" +
            jsStringLiteral(address) + ");",
        context, &absolute);
    bool base64Encoded = false;
    // getResourceContent sets base64Encoded for the content it returns.
    const std::string content =
        getResourceContent(frameHandle, absolute.stringValue, base64Encoded);
    if (content.empty()) return "";
    // Content that is itself an image data address is decoded as one.
    if (auto bytes = decodeImageDataUrl(content)) return *bytes;
    // A resource the browser keeps as text (an SVG image) is its own bytes.
    return base64Encoded ? TextCodec::base64Decode(content) : content;
}

std::string DevToolsConnection::getCanvasImage(int32_t format, const std::string& selector,
                                               int32_t index, const std::string& context) {
    EvaluateResult r;
    const bool evaluated = ElementCall{*this, usesXPath()}.run(
        selector, index,
        std::string(".toDataURL('") + (format == kImageJpeg ? "image/jpeg" : "image/png") + "')",
        context, r);
    if (!succeeded(evaluated, r) || r.stringValue.empty()) return "";
    if (auto bytes = decodeImageDataUrl(r.stringValue)) return *bytes;
    // A result that is not a data address is decoded whole as base64.
    return TextCodec::base64Decode(r.stringValue);
}

bool DevToolsConnection::click(const std::string& selector, int32_t index,
                               const std::string& context) {
    return ElementCall{*this, usesXPath()}.flag(selector, index, ".click()", context);
}

bool DevToolsConnection::setChecked(bool checked, const std::string& selector, int32_t index,
                                    const std::string& context) {
    // Only the property is set; no change or input event is fired by this.
    return ElementCall{*this, usesXPath()}.flag(
        selector, index, checked ? ".checked=true" : ".checked=false", context);
}

bool DevToolsConnection::selectOption(int32_t optionIndex, const std::string& selector,
                                      int32_t index, const std::string& context) {
    // An optionIndex outside the options yields undefined, setting selected on it throws, and the
    // result is false.
    return ElementCall{*this, usesXPath()}.flag(
        selector, index, ".options[" + std::to_string(optionIndex) + "].selected = true", context);
}

bool DevToolsConnection::isChecked(const std::string& selector, int32_t index,
                                   const std::string& context) {
    EvaluateResult r;
    // Comparing with ==true makes an element without a checked property read false. Success is not
    // checked; boolValue is returned as it is.
    ElementCall{*this, usesXPath()}.run(selector, index, ".checked==true", context, r);
    return r.boolValue;
}

int32_t DevToolsConnection::getSelectedIndex(const std::string& selector, int32_t index,
                                             const std::string& context) {
    EvaluateResult r;
    const bool evaluated =
        ElementCall{*this, usesXPath()}.run(selector, index, ".selectedIndex", context, r);
    // Failure gives -1, which is also what the page reports for a select with nothing selected, so
    // the two cases look alike.
    return succeeded(evaluated, r) ? r.intValue : -1;
}

bool DevToolsConnection::removeAttribute(const std::string& name, const std::string& selector,
                                         int32_t index, const std::string& context) {
    return ElementCall{*this, usesXPath()}.flag(
        selector, index, ".removeAttribute('" + escapeSelector(name) + "')", context);
}

namespace {

// The number of matches of a selector; -1 when the evaluation failed.
int32_t matchCount(DevToolsConnection& page, const std::string& selector,
                   const std::string& context) {
    const Snippet s = selectorSnippet(page.usesXPath(), selector);
    EvaluateResult r;
    // The selector's whole match list is measured, whatever index a caller later uses.
    return succeeded(page.evaluate(s.prefix + s.list + ".length", context, &r), r) ? r.intValue
                                                                                   : -1;
}

}  // namespace

bool DevToolsConnection::elementExists(const std::string& selector, int32_t index,
                                       const std::string& context) {
    // An element exists only when 0 <= index < count. With count -1 after a failed evaluation,
    // every index reads false.
    return index >= 0 && index < matchCount(*this, selector, context);
}

int32_t DevToolsConnection::elementCount(const std::string& selector, const std::string& context) {
    // The -1 returned on failure keeps a failed evaluation apart from zero matches.
    return matchCount(*this, selector, context);
}

}  // namespace qm
