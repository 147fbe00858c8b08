/*
 * Implements `quillmoor devtools`. parse turns the words into Arguments. runDevtoolsCli then looks
 * the command up in kCommands, checks its operand count and its optional check, and only then
 * builds a DevToolsEndpoint on the chosen port and runs the command. The tab and listing commands
 * use the endpoint's HTTP paths. The page commands go through onFirstPage, which connects to the
 * first page target, applies the selector mode and disconnects afterwards. Each success prints its
 * result as a JSON line on stdout through CommandWriter; usage errors print the usage text and
 * return kDevtoolsUsageError.
 */
#include "app/cli/devtools_cli.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "app/cli/devtools_input_cli.h"
#include "app/cli/devtools_page_cli.h"
#include "browser/command_writer.h"
#include "browser/cookies.h"
#include "browser/devtools_endpoint.h"
#include "browser/screenshots.h"
#include "json/json.h"
#include "support/ascii.h"
#include "support/number_text.h"
#include "support/text_codec.h"

namespace qm {

const char* const kDevtoolsUsageText =
    "usage: quillmoor devtools COMMAND [--port N]\n"
    "\n"
    "Talks to the browser's debugging endpoint on 127.0.0.1:N (default 9999) and prints\n"
    "one JSON object per line.\n"
    "\n"
    "commands:\n"
    "  list                          the page targets\n"
    "  new URL                       open a tab with URL, print its id\n"
    "  activate ID                   bring a tab to the front\n"
    "  close ID                      close a tab\n"
    "  eval EXPR                     evaluate EXPR in the page, print its value\n"
    "  navigate URL                  open URL in the page and wait until it has loaded\n"
    "                                (--timeout SECONDS, default 30)\n"
    "  frames                        the page's frames with their sessions and contexts\n"
    "  cookies [URL]                 all cookies, or those the browser sends to URL\n"
    "  set-cookie NAME VALUE DOMAIN  set a session cookie\n"
    "  clear-cookies                 delete every cookie\n"
    "  html [SELECTOR]               the page's HTML, or the outer HTML of an element\n"
    "  text SELECTOR                 the text of an element\n"
    "  click SELECTOR                click an element\n"
    "  screenshot FILE               save the page as PNG (JPEG when FILE ends in .jpg)\n"
    "  type TEXT                     type TEXT into the focused element (ASCII as keys,\n"
    "                                anything else inserted whole)\n"
    "  press KEY                     press a key: Enter, Tab, a, shift+Tab, ctrl+a, ...\n"
    "  mouse-click X Y               click at X,Y of the page (--button left|right|middle)\n"
    "  emulate                       override the device (--width N --height N --scale F\n"
    "                                --mobile --user-agent UA), reload the page and hold the\n"
    "                                overrides for --for SECONDS or until interrupted\n"
    "  block PATTERN...              fail requests whose URL matches a PATTERN (* any run,\n"
    "                                ? one character), one line per blocked request, for\n"
    "                                --for SECONDS or until interrupted\n"
    "\n"
    "options:\n"
    "  --port N                      the browser's debugging port\n"
    "  --xpath                       SELECTOR is an XPath expression, not a CSS selector\n"
    "  --index N                     the N-th match of SELECTOR, from 0 (default 0)\n";

namespace {

// Collected by parse; the defaults hold when an option is absent. The emulate fields stay unset or
// false unless their option is given, which checkEmulate relies on.
struct Arguments {
    std::string command;
    std::vector<std::string> operands;
    int port = kDefaultDevToolsPort;
    int timeoutSeconds = kDefaultNavigateTimeoutSeconds;
    bool help = false;
    bool xpath = false;
    int32_t index = 0;
    std::string button = "left";
    EmulateOptions emulate;
    int holdSeconds = 0;  // --for; 0: until interrupted
};

// A usage error prints the whole usage text after the message on stderr, unlike devtoolsFailure,
// and returns kDevtoolsUsageError.
int usageError(const std::string& message) {
    std::fprintf(stderr, "quillmoor devtools: %s\n%s", message.c_str(), kDevtoolsUsageText);
    return kDevtoolsUsageError;
}

// Upper bounds for --timeout and --for; the one for --for is one day in seconds.
constexpr int kMaxNavigateTimeoutSeconds = 3600;
constexpr int kMaxHoldSeconds = 24 * 3600;

// Leaves out untouched when parsing fails, so a caller's default survives a bad value. The bounds
// passed in this file all fit in int, so the cast keeps the value.
bool parseWhole(const std::string& text, int low, int high, int& out) {
    const std::optional<long long> value = parseWholeNumber(text, low, high);
    if (!value) return false;
    out = static_cast<int>(*value);
    return true;
}

// Accepts only text that strtod reads up to its end and that lies in (0, 10]. For example, "1.5"
// passes, "2x" stops early and fails, and "0" fails. NaN also fails because !(value > 0.0) is true
// for it.
bool parseScale(const std::string& text, double& out) {
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || end != text.c_str() + text.size() || !(value > 0.0) || value > 10.0) {
        return false;
    }
    out = value;
    return true;
}

// The options that take a value, each with its reader; false when the value is bad.
struct ValueOption {
    const char* name;
    const char* needs;
    bool (*read)(const std::string& value, Arguments& out);
};

// Searched by parse in this order. Each reader writes its field and returns whether the value was
// acceptable; the needs text goes into the error message.
constexpr ValueOption kValueOptions[] = {
    {"--port", "a number from 1 to 65535",
     [](const std::string& v, Arguments& a) {
         const std::optional<int> port = parsePort(v);
         if (port) a.port = *port;
         return port.has_value();
     }},
    {"--index", "a number from 0",
     [](const std::string& v, Arguments& a) {
         return parseWhole(v, 0, std::numeric_limits<int32_t>::max(), a.index);
     }},
    {"--timeout", "a number of seconds",
     [](const std::string& v, Arguments& a) {
         return parseWhole(v, 1, kMaxNavigateTimeoutSeconds, a.timeoutSeconds);
     }},
    {"--button", "left, right or middle",
     [](const std::string& v, Arguments& a) {
         // The text is stored before it is checked, but a false return makes parse fail, so a bad
         // button never reaches a command.
         a.button = v;
         return v == "left" || v == "right" || v == "middle";
     }},
    {"--width", "a number of pixels",
     [](const std::string& v, Arguments& a) {
         // Width and height go through a local, so emulate.width stays unset when the value is
         // bad.
         int n = 0;
         if (!parseWhole(v, 1, 10000, n)) return false;
         a.emulate.width = n;
         return true;
     }},
    {"--height", "a number of pixels",
     [](const std::string& v, Arguments& a) {
         int n = 0;
         if (!parseWhole(v, 1, 10000, n)) return false;
         a.emulate.height = n;
         return true;
     }},
    {"--scale", "a factor above 0",
     [](const std::string& v, Arguments& a) {
         double f = 0.0;
         if (!parseScale(v, f)) return false;
         a.emulate.scale = f;
         return true;
     }},
    {"--user-agent", "a text",
     [](const std::string& v, Arguments& a) {
         // An empty user agent is refused because checkEmulate treats any set userAgent as an
         // override.
         a.emulate.userAgent = v;
         return !v.empty();
     }},
    {"--for", "a number of seconds",
     [](const std::string& v, Arguments& a) {
         return parseWhole(v, 1, kMaxHoldSeconds, a.holdSeconds);
     }},
};

// Empty on success, else what is wrong.
std::string parse(int argc, char** argv, Arguments& out) {
    // Options may come anywhere among the words. The first word that is not an option becomes the
    // command, and the rest become its operands. For example, `eval --port=9222 1+1` gives command
    // eval, port 9222 and operand 1+1. A repeated option keeps its last value.
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            out.help = true;
            continue;
        }
        if (arg == "--xpath") {
            out.xpath = true;
            continue;
        }
        if (arg == "--mobile") {
            out.emulate.mobile = true;
            continue;
        }
        const ValueOption* option = nullptr;
        std::string value;
        for (const auto& o : kValueOptions) {
            const std::string name = o.name;
            if (arg == name) {
                // The value is the next word, taken even if it starts with --; a name with nothing
                // after it is an error.
                if (i + 1 >= argc) return name + " needs " + o.needs;
                value = argv[++i];
            } else if (arg.rfind(name + "=", 0) == 0) {
                value = arg.substr(name.size() + 1);
            } else {
                continue;
            }
            option = &o;
            break;
        }
        if (option != nullptr) {
            if (!option->read(value, out)) {
                return std::string("bad value for ") + option->name + ": " + value + " (" +
                       option->needs + ")";
            }
        } else if (arg.rfind("--", 0) == 0 && arg.size() > 2) {
            // Only words longer than two characters that start with -- are options. A bare -- or a
            // single-dash word becomes the command or an operand, so a negative mouse-click
            // coordinate such as -5 is kept.
            return "unknown option: " + arg;
        } else if (out.command.empty()) {
            out.command = arg;
        } else {
            out.operands.push_back(arg);
        }
    }
    return "";
}

// The first page target's connection, or null when the browser lists none.
std::unique_ptr<DevToolsConnection> firstPage(DevToolsEndpoint& endpoint) {
    // listTargets returns how many targets it found. Below 1 means none or a failure; otherwise
    // the front entry is handed to the caller.
    TargetList targets;
    if (endpoint.listTargets(targets) < 1) return nullptr;
    return std::move(targets.front());
}

int listCommand(DevToolsEndpoint& endpoint) {
    // Reads the raw /json/list reply so each entry's fields can be copied out as the browser gives
    // them; entries whose type is not page are skipped.
    const std::string reply = endpointRequest(endpoint.baseUrl() + "/json/list");
    JsonDocument doc;
    // An empty reply, JSON that does not parse and a reply that is not an array all count as no
    // browser.
    if (reply.empty() || !doc.parse(reply, true) || !doc.isArray()) {
        return devtoolsFailure("no browser answers on " + endpoint.baseUrl());
    }
    for (size_t i = 0; i < doc.size(); ++i) {
        JsonValue entry = doc.at(i);
        auto text = [&](const char* name) { return entry.findMember(name, true).getString(true); };
        if (text("type") != "page") continue;
        CommandWriter w;
        w.member("id", text("id"))
            .member("type", text("type"))
            .member("title", text("title"))
            .member("url", text("url"))
            .member("webSocketDebuggerUrl", text("webSocketDebuggerUrl"));
        printJsonLine(w);
    }
    return kDevtoolsOk;
}

int cookiesCommand(DevToolsEndpoint& endpoint, const std::string& url) {
    auto page = firstPage(endpoint);
    if (!page) return devtoolsFailure("no page target on " + endpoint.baseUrl());
    std::vector<BrowserCookie> cookies;
    // A negative count is a failed request. The connection is let go before either outcome is
    // reported.
    const int n = page->getCookies(url, cookies);
    page->disconnect();
    if (n < 0) return devtoolsFailure("the browser did not answer");
    for (const auto& c : cookies) {
        CommandWriter w;
        w.member("name", c.name)
            .member("value", c.value)
            .member("domain", c.domain)
            .member("path", c.path)
            .memberInt("expires", static_cast<int64_t>(c.expires))
            .memberInt("size", c.size)
            .memberBool("httpOnly", c.httpOnly)
            .memberBool("secure", c.secure)
            .memberBool("session", c.session);
        printJsonLine(w);
    }
    return kDevtoolsOk;
}

int setCookieCommand(DevToolsEndpoint& endpoint, const std::vector<std::string>& operands) {
    // kCommands gives set-cookie exactly three operands, so indexes 0 to 2 exist.
    const std::string& name = operands[0];
    const std::string& domain = operands[2];
    auto page = firstPage(endpoint);
    if (!page) return devtoolsFailure("no page target on " + endpoint.baseUrl());
    if (!page->setCookie(name, operands[1], domain, {}, "/")) {
        page->disconnect();
        return devtoolsFailure("the browser did not answer");
    }
    // The browser answers refused cookies too; only reading it back tells that it was kept.
    std::vector<BrowserCookie> cookies;
    bool stored = false;
    if (page->getCookies("", cookies) >= 0) {
        for (const auto& c : cookies) {
            // A cookie counts as kept when a stored one has the name, and the domain either as
            // given or with a leading dot; setting for example.com matches a stored .example.com.
            // A failed read leaves stored false.
            stored = stored || (c.name == name && (c.domain == domain || c.domain == "." + domain));
        }
    }
    page->disconnect();
    if (!stored) return devtoolsFailure("the browser refused the cookie " + name);
    CommandWriter w;
    w.memberBool("ok", true).member("name", name).member("domain", domain);
    printJsonLine(w);
    return kDevtoolsOk;
}

int simpleTabCommand(DevToolsEndpoint& endpoint, const std::string& what, const std::string& id) {
    // The id is checked before it goes into the endpoint's URL path.
    if (!isTargetIdText(id)) return devtoolsFailure("not a target id: " + id);
    // The answer of the endpoint tells whether the id named a tab.
    if (endpointRequest(endpoint.baseUrl() + "/json/" + what + "/" + id).empty()) {
        return devtoolsFailure("no target " + id + " on " + endpoint.baseUrl());
    }
    CommandWriter w;
    w.memberBool("ok", true).member("id", id);
    printJsonLine(w);
    return kDevtoolsOk;
}

// --- Page content ---

std::string selectorError(const Arguments& args, const std::string& selector) {
    // With --xpath off, index 2 and selector a, this reads "no element matches selector a at index
    // 2"; index 0 adds no suffix.
    return "no element matches " + std::string(args.xpath ? "XPath " : "selector ") + selector +
           (args.index > 0 ? " at index " + std::to_string(args.index) : "");
}

int htmlCommand(DevToolsConnection& page, const Arguments& args) {
    std::string html;
    if (args.operands.empty()) {
        // With no operand the whole page is fetched, and an empty answer means the browser did not
        // answer. With a selector, an empty outer HTML is reported as no match.
        html = page.getPageHtml();
        if (html.empty()) return devtoolsFailure("the browser did not answer");
    } else {
        html = page.getOuterHtml(args.operands[0], args.index);
        if (html.empty()) return devtoolsFailure(selectorError(args, args.operands[0]));
    }
    CommandWriter w;
    w.member("html", html);
    printJsonLine(w);
    return kDevtoolsOk;
}

int textCommand(DevToolsConnection& page, const Arguments& args) {
    const std::string& selector = args.operands[0];
    // An element may have no text: ask first whether it is there.
    if (!page.elementExists(selector, args.index))
        return devtoolsFailure(selectorError(args, selector));
    CommandWriter w;
    w.member("text", page.getInnerText(selector, args.index));
    printJsonLine(w);
    return kDevtoolsOk;
}

int clickCommand(DevToolsConnection& page, const Arguments& args) {
    const std::string& selector = args.operands[0];
    if (!page.click(selector, args.index)) return devtoolsFailure(selectorError(args, selector));
    CommandWriter w;
    w.memberBool("ok", true);
    printJsonLine(w);
    return kDevtoolsOk;
}

int screenshotCommand(DevToolsConnection& page, const std::string& file) {
    // The extension test ignores case, so shot.JPG also asks for JPEG; any other name passes 0 for
    // the format.
    const bool jpeg = endsWithNoCase(file, ".jpg") || endsWithNoCase(file, ".jpeg");
    const std::string image =
        TextCodec::base64Decode(page.captureScreenshot(std::nullopt, jpeg ? kImageJpeg : 0));
    if (image.empty()) return devtoolsFailure("the browser gave no screenshot");
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(image.data(), static_cast<std::streamsize>(image.size()));
    out.close();
    // The stream is checked after close, so a failed open, write or final flush all end here.
    if (!out) return devtoolsFailure("cannot write " + file);
    CommandWriter w;
    w.member("file", file)
        .member("format", jpeg ? "jpeg" : "png")
        .memberInt("bytes", static_cast<int64_t>(image.size()));
    printJsonLine(w);
    return kDevtoolsOk;
}

int typeCommand(DevToolsConnection& page, const Arguments& args) {
    return devtoolsType(page, args.operands[0]);
}

int pressCommand(DevToolsConnection& page, const Arguments& args) {
    return devtoolsPress(page, args.operands[0]);
}

constexpr int kPointLimit = 100000;

// Runs before the browser is contacted. It checks each operand with the same bounds
// mouseClickCommand uses, so an X of 100001 or 1.5 is a usage error.
std::string checkPoint(const Arguments& args) {
    int value = 0;
    for (const auto& operand : args.operands) {
        if (!parseWhole(operand, -kPointLimit, kPointLimit, value)) {
            return "X and Y must be whole numbers";
        }
    }
    return "";
}

int mouseClickCommand(DevToolsConnection& page, const Arguments& args) {
    int x = 0;
    int y = 0;
    // checkPoint has already accepted both operands, so the results of parseWhole are not needed
    // here.
    parseWhole(args.operands[0], -kPointLimit, kPointLimit, x);
    parseWhole(args.operands[1], -kPointLimit, kPointLimit, y);
    return devtoolsMouseClick(page, x, y, args.button);
}

std::string checkEmulate(const Arguments& args) {
    const EmulateOptions& e = args.emulate;
    // Each field is optional or a flag, so this requires at least one override; without one,
    // emulate would only reload the page.
    if (!e.width && !e.height && !e.scale && !e.mobile && !e.userAgent) {
        return "emulate needs --width, --height, --scale, --mobile or --user-agent";
    }
    return "";
}

std::string checkKey(const Arguments& args) {
    // Uses the same parseKeyChord as devtoolsPress, so an unknown key is a usage error before any
    // connection is made.
    return parseKeyChord(args.operands[0]) ? "" : "unknown key: " + args.operands[0];
}

int emulateCommand(DevToolsConnection& page, const Arguments& args) {
    return devtoolsEmulate(page, args.emulate, args.holdSeconds);
}

int blockCommand(DevToolsConnection& page, const Arguments& args) {
    return devtoolsBlock(page, args.operands, args.holdSeconds);
}

int evalCommand(DevToolsConnection& page, const Arguments& args) {
    return devtoolsEval(page, args.operands[0]);
}

int navigateCommand(DevToolsConnection& page, const Arguments& args) {
    return devtoolsNavigate(page, args.operands[0], args.timeoutSeconds);
}

int framesCommand(DevToolsConnection& page, const Arguments&) {
    return devtoolsFrames(page);
}

int pageScreenshotCommand(DevToolsConnection& page, const Arguments& args) {
    return screenshotCommand(page, args.operands[0]);
}

int clearCookiesCommand(DevToolsConnection& page, const Arguments&) {
    if (!page.clearBrowserCookies()) return devtoolsFailure("the browser did not answer");
    CommandWriter w;
    w.memberBool("ok", true);
    printJsonLine(w);
    return kDevtoolsOk;
}

// Runs a command on the first page target, then lets the connection go.
template <int (*Run)(DevToolsConnection&, const Arguments&)>
int onFirstPage(DevToolsEndpoint& endpoint, const Arguments& args) {
    // The page commands share this wrapper. It connects to the first page target, chooses CSS or
    // XPath selectors from --xpath, runs Run and disconnects whatever status Run returns.
    auto page = firstPage(endpoint);
    if (!page) return devtoolsFailure("no page target on " + endpoint.baseUrl());
    page->setSelectorMode(!args.xpath);
    const int status = Run(*page, args);
    page->disconnect();
    return status;
}

int listTargets(DevToolsEndpoint& endpoint, const Arguments&) {
    return listCommand(endpoint);
}

int newTab(DevToolsEndpoint& endpoint, const Arguments& args) {
    // newTarget gives the new tab's id, or empty when no tab was opened.
    const std::string id = endpoint.newTarget(args.operands[0]);
    if (id.empty()) return devtoolsFailure("the browser opened no tab on " + endpoint.baseUrl());
    CommandWriter w;
    w.member("id", id);
    printJsonLine(w);
    return kDevtoolsOk;
}

int activateTab(DevToolsEndpoint& endpoint, const Arguments& args) {
    return simpleTabCommand(endpoint, "activate", args.operands[0]);
}

int closeTab(DevToolsEndpoint& endpoint, const Arguments& args) {
    return simpleTabCommand(endpoint, "close", args.operands[0]);
}

int listCookies(DevToolsEndpoint& endpoint, const Arguments& args) {
    // Without an operand, the empty URL asks for all cookies.
    return cookiesCommand(endpoint, args.operands.empty() ? std::string() : args.operands[0]);
}

int setCookie(DevToolsEndpoint& endpoint, const Arguments& args) {
    return setCookieCommand(endpoint, args.operands);
}

// One row of kCommands. The operand counts are inclusive bounds and are checked before check and
// run.
struct Command {
    const char* name;
    size_t minOperands;
    size_t maxOperands;
    int (*run)(DevToolsEndpoint&, const Arguments&);
    // What is wrong with the operands ("" when nothing), asked before the browser is.
    std::string (*check)(const Arguments&) = nullptr;
};

// Serves as block's upper bound on patterns, high enough to act as no real limit.
constexpr size_t kAnyNumber = 1000;

// Names are matched exactly. Commands without onFirstPage either use the endpoint's HTTP paths or
// open their own page connection.
constexpr Command kCommands[] = {
    {"list", 0, 0, listTargets},
    {"new", 1, 1, newTab},
    {"activate", 1, 1, activateTab},
    {"close", 1, 1, closeTab},
    {"cookies", 0, 1, listCookies},
    {"set-cookie", 3, 3, setCookie},
    {"clear-cookies", 0, 0, onFirstPage<clearCookiesCommand>},
    {"html", 0, 1, onFirstPage<htmlCommand>},
    {"text", 1, 1, onFirstPage<textCommand>},
    {"click", 1, 1, onFirstPage<clickCommand>},
    {"screenshot", 1, 1, onFirstPage<pageScreenshotCommand>},
    {"eval", 1, 1, onFirstPage<evalCommand>},
    {"navigate", 1, 1, onFirstPage<navigateCommand>},
    {"frames", 0, 0, onFirstPage<framesCommand>},
    {"type", 1, 1, onFirstPage<typeCommand>},
    {"press", 1, 1, onFirstPage<pressCommand>, checkKey},
    {"mouse-click", 2, 2, onFirstPage<mouseClickCommand>, checkPoint},
    {"emulate", 0, 0, onFirstPage<emulateCommand>, checkEmulate},
    {"block", 1, kAnyNumber, onFirstPage<blockCommand>},
};

}  // namespace

int runDevtoolsCli(int argc, char** argv) {
    Arguments args;
    const std::string error = parse(argc, argv, args);
    if (!error.empty()) return usageError(error);
    if (args.help) {
        std::fputs(kDevtoolsUsageText, stdout);
        return kDevtoolsOk;
    }
    if (args.command.empty()) return usageError("no command given");
    const Command* command = nullptr;
    // The names in kCommands are distinct, so the loop finds at most one match.
    for (const auto& c : kCommands) {
        if (args.command == c.name) command = &c;
    }
    if (command == nullptr) return usageError("unknown command: " + args.command);
    if (args.operands.size() < command->minOperands ||
        args.operands.size() > command->maxOperands) {
        return usageError("wrong number of arguments for " + args.command);
    }
    if (command->check != nullptr) {
        const std::string wrong = command->check(args);
        if (!wrong.empty()) return usageError(wrong);
    }
    // Nothing contacts the browser before this point, so every usage error above returns without a
    // connection.
    DevToolsEndpoint endpoint;
    endpoint.setPort(args.port);
    const int status = command->run(endpoint, args);
    // The JSON lines are flushed before the status goes back to the caller.
    std::fflush(stdout);
    return status;
}

}  // namespace qm
