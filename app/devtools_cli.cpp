/*
 * Command-line front end for a browser's debugging endpoint. parse fills Arguments from argv.
 * runDevtoolsCli checks the command and its operand count against kCommands, then dispatches.
 * list, new, activate and close talk to the endpoint's HTTP paths. The cookie and page commands
 * open a connection to the first page target and disconnect it before they return. Each result is
 * printed as one JSON object per line on stdout, and each failure as a message on stderr.
 */
#include "app/devtools_cli.h"

#include <charconv>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "app/devtools_page_cli.h"
#include "browser/command_writer.h"
#include "browser/devtools_endpoint.h"
#include "json/json.h"
#include "support/text_codec.h"

namespace qm {

// Returns kDevtoolsFailed, so callers can return its value directly as the exit status.
int devtoolsFailure(const std::string& message) {
    std::fprintf(stderr, "quillmoor devtools: %s\n", message.c_str());
    return kDevtoolsFailed;
}

// Does not flush; runDevtoolsCli flushes stdout once at the end.
void printJsonLine(CommandWriter& w) {
    const std::string line = w.text();
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
}

// Printed to stdout for --help, and to stderr after each usage error.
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
    "\n"
    "options:\n"
    "  --port N                      the browser's debugging port\n"
    "  --xpath                       SELECTOR is an XPath expression, not a CSS selector\n"
    "  --index N                     the N-th match of SELECTOR, from 0 (default 0)\n";

namespace {

constexpr int kDefaultPort = 9999;

// Defaults apply when an option is not given: port 9999, the navigate time-out, CSS selectors and
// match index 0.
struct Arguments {
    std::string command;
    std::vector<std::string> operands;
    int port = kDefaultPort;
    int timeoutSeconds = kDefaultNavigateTimeoutSeconds;
    bool help = false;
    bool xpath = false;
    int32_t index = 0;
};

int usageError(const std::string& message) {
    std::fprintf(stderr, "quillmoor devtools: %s\n%s", message.c_str(), kDevtoolsUsageText);
    return kDevtoolsUsageError;
}

// The whole text must be a number from 1 to 65535, so "80x" or "0" fails.
bool parsePort(const std::string& text, int& port) {
    int value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 1 || value > 65535) {
        return false;
    }
    port = value;
    return true;
}

// Any non-negative int32 is accepted; a value past int32's range fails in from_chars.
bool parseIndex(const std::string& text, int32_t& index) {
    int32_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 0) return false;
    index = value;
    return true;
}

constexpr int kMaxNavigateTimeoutSeconds = 3600;

// Seconds from 1 to kMaxNavigateTimeoutSeconds, with the whole text consumed.
bool parseTimeout(const std::string& text, int& seconds) {
    int value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 1 ||
        value > kMaxNavigateTimeoutSeconds) {
        return false;
    }
    seconds = value;
    return true;
}

// Empty on success, else what is wrong.
std::string parse(int argc, char** argv, Arguments& out) {
    // Options may come before or after the command. The first plain word is the command and later
    // ones are operands. A repeated option overwrites the earlier value. A lone "--" is too short
    // to count as an option, so it becomes a word. --help only sets a flag, so a bad option later
    // in argv still gives a usage error.
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            out.help = true;
        } else if (arg == "--port" || arg.rfind("--port=", 0) == 0) {
            std::string value;
            if (arg == "--port") {
                if (i + 1 >= argc) return "--port needs a number";
                value = argv[++i];
            } else {
                // Skips the 7 characters of "--port=", e.g. "--port=9222" gives "9222".
                value = arg.substr(7);
            }
            if (!parsePort(value, out.port)) return "bad port: " + value;
        } else if (arg == "--xpath") {
            out.xpath = true;
        } else if (arg == "--index" || arg.rfind("--index=", 0) == 0) {
            std::string value;
            if (arg == "--index") {
                if (i + 1 >= argc) return "--index needs a number";
                value = argv[++i];
            } else {
                // Skips the 8 characters of "--index=".
                value = arg.substr(8);
            }
            if (!parseIndex(value, out.index)) return "bad index: " + value;
        } else if (arg == "--timeout" || arg.rfind("--timeout=", 0) == 0) {
            std::string value;
            if (arg == "--timeout") {
                if (i + 1 >= argc) return "--timeout needs a number of seconds";
                value = argv[++i];
            } else {
                // Skips the 10 characters of "--timeout=".
                value = arg.substr(10);
            }
            if (!parseTimeout(value, out.timeoutSeconds)) return "bad time-out: " + value;
        } else if (arg.rfind("--", 0) == 0 && arg.size() > 2) {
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
    TargetList targets;
    // A count below 1 covers both an empty list and a failed listing.
    if (endpoint.listTargets(targets) < 1) return nullptr;
    return std::move(targets.front());
}

int listCommand(DevToolsEndpoint& endpoint) {
    // Reads /json/list directly rather than through listTargets, so it can print each target's own
    // fields. Entries whose type is not page are skipped.
    const std::string reply = endpointRequest(endpoint.baseUrl() + "/json/list");
    JsonDocument doc;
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
    // A negative count means the browser did not answer. The connection is closed before that is
    // checked, so it is closed on every path.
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
    // The operand-count check in runDevtoolsCli ensures there are exactly three operands: name,
    // value and domain.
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
            // A stored cookie may carry the domain with a leading dot, so "a.test" matches both
            // "a.test" and ".a.test". A failed read-back leaves `stored` false and counts as
            // refused.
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
    // The id is checked before it is placed into the URL path. `what` is "activate" or "close",
    // e.g. /json/close/ID.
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
    // The index is named only when it is above 0, e.g. "no element matches selector div at index
    // 2".
    return "no element matches " + std::string(args.xpath ? "XPath " : "selector ") + selector +
           (args.index > 0 ? " at index " + std::to_string(args.index) : "");
}

int htmlCommand(DevToolsConnection& page, const Arguments& args) {
    std::string html;
    // Without an operand, the whole page's HTML is printed. An empty answer counts as failure in
    // both branches.
    if (args.operands.empty()) {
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

bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

int screenshotCommand(DevToolsConnection& page, const std::string& file) {
    // The extension is compared in lower case, so "SHOT.JPG" gives a JPEG. Any other name gives
    // PNG, asked for with format 0.
    std::string lower = file;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const bool jpeg = endsWith(lower, ".jpg") || endsWith(lower, ".jpeg");
    // The browser returns the image as base64, so an empty decode means no screenshot came back.
    const std::string image =
        TextCodec::base64Decode(page.captureScreenshot(std::nullopt, jpeg ? kImageJpeg : 0));
    if (image.empty()) return devtoolsFailure("the browser gave no screenshot");
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(image.data(), static_cast<std::streamsize>(image.size()));
    // Closing first makes a failed final write show in the stream state checked next.
    out.close();
    if (!out) return devtoolsFailure("cannot write " + file);
    CommandWriter w;
    w.member("file", file)
        .member("format", jpeg ? "jpeg" : "png")
        .memberInt("bytes", static_cast<int64_t>(image.size()));
    printJsonLine(w);
    return kDevtoolsOk;
}

// Runs one of the page commands on the first page target.
int pageCommand(DevToolsEndpoint& endpoint, const Arguments& args) {
    auto page = firstPage(endpoint);
    if (!page) return devtoolsFailure("no page target on " + endpoint.baseUrl());
    // The selector mode is set before any command runs, so --xpath applies to html, text and click
    // alike.
    page->setSelectorMode(!args.xpath);
    int status = kDevtoolsOk;
    if (args.command == "html") {
        status = htmlCommand(*page, args);
    } else if (args.command == "text") {
        status = textCommand(*page, args);
    } else if (args.command == "click") {
        status = clickCommand(*page, args);
    } else {
        // Only html, text, click and screenshot reach this function, so the last branch is
        // screenshot, which kCommands guarantees has one operand.
        status = screenshotCommand(*page, args.operands[0]);
    }
    page->disconnect();
    return status;
}

// eval, navigate and frames (app/devtools_page_cli.h) on the first page target.
int pageOperation(DevToolsEndpoint& endpoint, const Arguments& args) {
    auto page = firstPage(endpoint);
    if (!page) return devtoolsFailure("no page target on " + endpoint.baseUrl());
    int status = kDevtoolsOk;
    if (args.command == "eval") {
        status = devtoolsEval(*page, args.operands[0]);
    } else if (args.command == "navigate") {
        status = devtoolsNavigate(*page, args.operands[0], args.timeoutSeconds);
    } else {
        // Only eval, navigate and frames are routed here, so the last branch is frames.
        status = devtoolsFrames(*page);
    }
    page->disconnect();
    return status;
}

// The smallest and largest number of operands a command accepts.
struct CommandShape {
    const char* name;
    size_t minOperands;
    size_t maxOperands;
};

// A command that runDevtoolsCli dispatches must be listed here, or it is rejected as unknown. For
// example, set-cookie needs exactly 3 operands and cookies takes 0 or 1.
constexpr CommandShape kCommands[] = {
    {"list", 0, 0},     {"new", 1, 1},        {"activate", 1, 1},      {"close", 1, 1},
    {"cookies", 0, 1},  {"set-cookie", 3, 3}, {"clear-cookies", 0, 0}, {"html", 0, 1},
    {"text", 1, 1},     {"click", 1, 1},      {"screenshot", 1, 1},    {"eval", 1, 1},
    {"navigate", 1, 1}, {"frames", 0, 0},
};

}  // namespace

int runDevtoolsCli(int argc, char** argv) {
    Arguments args;
    const std::string error = parse(argc, argv, args);
    if (!error.empty()) return usageError(error);
    // Help is checked after the parse errors but before the command, so --help alone succeeds
    // without a command.
    if (args.help) {
        std::fputs(kDevtoolsUsageText, stdout);
        return kDevtoolsOk;
    }
    if (args.command.empty()) return usageError("no command given");
    const CommandShape* shape = nullptr;
    // The names are unique, so the loop finds at most one match even though it does not stop
    // early.
    for (const auto& c : kCommands) {
        if (args.command == c.name) shape = &c;
    }
    if (shape == nullptr) return usageError("unknown command: " + args.command);
    // This check makes each ops[0] to ops[2] access below, and in the helpers, fall within range.
    if (args.operands.size() < shape->minOperands || args.operands.size() > shape->maxOperands) {
        return usageError("wrong number of arguments for " + args.command);
    }

    DevToolsEndpoint endpoint;
    endpoint.setPort(args.port);
    const auto& ops = args.operands;
    int status = kDevtoolsOk;
    if (args.command == "list") {
        status = listCommand(endpoint);
    } else if (args.command == "new") {
        // An empty id means the endpoint opened no tab.
        const std::string id = endpoint.newTarget(ops[0]);
        if (id.empty())
            return devtoolsFailure("the browser opened no tab on " + endpoint.baseUrl());
        CommandWriter w;
        w.member("id", id);
        printJsonLine(w);
    } else if (args.command == "activate" || args.command == "close") {
        status = simpleTabCommand(endpoint, args.command, ops[0]);
    } else if (args.command == "cookies") {
        status = cookiesCommand(endpoint, ops.empty() ? std::string() : ops[0]);
    } else if (args.command == "set-cookie") {
        status = setCookieCommand(endpoint, ops);
    } else if (args.command == "eval" || args.command == "navigate" || args.command == "frames") {
        status = pageOperation(endpoint, args);
    } else if (args.command == "html" || args.command == "text" || args.command == "click" ||
               args.command == "screenshot") {
        status = pageCommand(endpoint, args);
    } else if (args.command == "clear-cookies") {
        auto page = firstPage(endpoint);
        if (!page) return devtoolsFailure("no page target on " + endpoint.baseUrl());
        // The connection is closed before the result is checked, as in the other page commands.
        const bool cleared = page->clearBrowserCookies();
        page->disconnect();
        if (!cleared) return devtoolsFailure("the browser did not answer");
        CommandWriter w;
        w.memberBool("ok", true);
        printJsonLine(w);
    }
    // Flushes the JSON lines printed by whichever command ran. The early failure returns above
    // skip this.
    std::fflush(stdout);
    return status;
}

}  // namespace qm
