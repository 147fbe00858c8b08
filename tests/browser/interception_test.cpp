// Request interception against a real headless Chromium: rules, the routine's request object
// and answers, out-of-process frames attached later, and held requests that must never hang.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "browser/command_writer.h"
#include "browser/devtools_connection.h"
#include "browser/devtools_runtime.h"
#include "browser/interception.h"
#include "browser/session_tables.h"
#include "json/json.h"
#include "tests/browser/chromium_fixture.h"

namespace qm {
namespace {

using test::BrowserTest;
using test::eventually;
using test::sentWithMethod;
using test::sharedPageServer;

// Parses the JSON text and returns the value at a JSON Pointer path. Strings come back without
// quotes and other values as JSON text. Unparsable input and an absent path both give an empty
// string, so callers cannot tell an absent member from an empty string value. The tests rely on
// this when they expect "" for members left out, such as ztnr at the request stage.
std::string pointer(const std::string& json, const std::string& path) {
    JsonDocument doc;
    if (!doc.parse(json, true)) return "";
    JsonValue v = doc.getByPointer(path, true);
    if (!v) return "";
    return v.isString() ? v.getString(true) : v.toString(true);
}

// Replaces one member of a JSON object text (the value given as JSON).
std::string withMember(const std::string& json, const std::string& name,
                       const std::string& valueJson) {
    // Neither parse result is checked, so both texts must be valid JSON objects or values.
    JsonDocument doc;
    JsonDocument value;
    doc.parse(json, true);
    value.parse(valueJson, true);
    // Removing before adding leaves one member of that name, whether or not the request object
    // already had it.
    doc.removeMember(name, true);
    // The holder starts as Null and then takes a copy of the parsed value, built with the
    // document's allocator so the nodes live in the document's memory.
    JsonValue copy;
    copy.createValue(JsonType::Null);
    copy.copyFrom(value, doc.allocator());
    doc.addMember(name, copy, doc.allocator(), true);
    copy.destroyValue();  // its contents moved into the document; the holder is ours
    return doc.toString(true);
}

// Every request of the relay's traffic got one answer per stage it was held at.
void expectOneAnswerEach(test::RecordingRelay& relay, int stages = 1) {
    // Counts every answering command per requestId across all three methods. A request answered
    // once by continueRequest and once by failRequest therefore counts as two.
    std::map<std::string, int> answers;
    for (const char* method :
         {"Fetch.continueRequest", "Fetch.failRequest", "Fetch.fulfillRequest"}) {
        for (const auto& m : sentWithMethod(relay, method)) {
            ++answers[pointer(m, "/params/requestId")];
        }
    }
    // Without this, a relay that recorded no traffic at all would pass the loop below.
    EXPECT_FALSE(answers.empty());
    // Pass stages as 2 when a request and a response rule both hold the same request, so it is
    // answered once at each stage.
    for (const auto& [id, count] : answers) EXPECT_EQ(count, stages) << id;
}

// Each test registers its handler and rules on the fixture's page, fires fetches from the page,
// and then reads what the page saw and what the relay recorded.
class InterceptionTest : public BrowserTest {
  protected:
    // Set in the constructor so it is already in place when BrowserTest::SetUp builds the
    // connection. The relay records every command sent, which sentWithMethod reads.
    InterceptionTest() { useRelay = true; }

    void SetUp() override {
        auto& server = sharedPageServer();
        server.setPage("/i/page.html", "<!DOCTYPE html><title>i</title><p>page</p>");
        // Every path answers "server" as text/plain. That is the baseline a page reports when a
        // held request goes on unchanged.
        for (const char* path :
             {"/i/unchanged", "/i/fail", "/i/fulfil", "/i/headers", "/i/empty", "/i/garbage",
              "/i/throws", "/i/resp", "/i/post", "/i/held", "/i/frame-data", "/i/refused"}) {
            server.setPage(path, "server", "text/plain");
        }
        // The frame fetches /i/frame-data and posts the text to its parent, where the message
        // listener below stores it in fromFrame.
        server.setPage("/i/frame.html",
                       "<!DOCTYPE html><script>fetch('/i/frame-data').then(r => r.text())"
                       ".then(t => parent.postMessage(t, '*'));</script>");
        // Pages are registered before the base SetUp runs and the page navigates.
        BrowserTest::SetUp();
        // The get helper below writes "status body header"; with no X-Test header the last part is
        // empty, hence results like "200 server " with a trailing space.
        ASSERT_TRUE(navigate(server.url("/i/page.html")));
        // results[path]: "status body header" or "error".
        evaluate(
            "window.results = {};"
            "window.get = (path, init) => fetch(path, init).then(r => r.text().then(t => "
            "results[path] = r.status + ' ' + t + ' ' + (r.headers.get('X-Test') || '')))"
            ".catch(() => results[path] = 'error');"
            "window.addEventListener('message', e => window.fromFrame = e.data);");
    }

    // Waits long: a sanitizer build reads and hands over megabyte bodies slowly.
    std::string result(const std::string& path) {
        // evaluate returns JSON text, so a result that is still unset reads as a quoted empty
        // string.
        std::string value;
        // If the wait times out, value keeps the last read, and a failing comparison shows what
        // the page had.
        eventually(
            [&] {
                value = evaluate("results[" + jsStringLiteral(path) + "] || ''");
                return value != "\"\"";
            },
            std::chrono::seconds(60));
        return value;
    }

    // This key marks the page's rows in the shared session tables, which can hold rows of other
    // connections.
    int32_t key() const { return page->connectionKey(); }
};

TEST_F(InterceptionTest, RuleAddedTwiceIsStoredAndSentOnceAndClearingEndsInterception) {
    // The number of interception rule rows that belong to this page.
    auto rulesOfPage = [&] {
        return sessionTables().interceptionRules.with([&](auto& rules) {
            return std::count_if(rules.begin(), rules.end(),
                                 [&](auto& r) { return r.connectionKey == key(); });
        });
    };
    // The number of this page's session setting records of kind 2. The test expects it to follow
    // the rule count exactly.
    auto storedRules = [&] {
        return sessionTables().sessionSettings.with([&](SessionSettingsTable& t) {
            return std::count_if(t.records.begin(), t.records.end(), [&](auto& s) {
                return s.connectionKey == key() && s.kind() == 2;
            });
        });
    };
    // Cleared so that only the Fetch.enable commands caused by the calls below are counted.
    relay->clear();
    ASSERT_TRUE(page->addInterceptionRule("*/i/*", "Fetch", kInterceptAtRequest));
    // Adding an identical rule again still reports success, but changes neither table nor sends a
    // second enable.
    ASSERT_TRUE(page->addInterceptionRule("*/i/*", "Fetch", kInterceptAtRequest));
    EXPECT_EQ(rulesOfPage(), 1);
    EXPECT_EQ(storedRules(), 1);
    const auto enables = sentWithMethod(*relay, "Fetch.enable");
    ASSERT_EQ(enables.size(), 1u);
    EXPECT_EQ(
        pointer(enables[0], "/params"),
        R"({"patterns":[{"urlPattern":"*/i/*","resourceType":"Fetch","requestStage":"Request"}]})");

    // With an empty URL pattern, the pattern object leaves urlPattern out. The enable resends the
    // whole list, with this rule at index 1.
    ASSERT_TRUE(page->addInterceptionRule("", "Image", kInterceptAtResponse));
    EXPECT_EQ(pointer(sentWithMethod(*relay, "Fetch.enable").back(), "/params/patterns/1"),
              R"({"resourceType":"Image","requestStage":"Response"})");
    // Removing the first rule leaves the Image rule, so both tables drop to one row.
    ASSERT_TRUE(page->removeInterceptionRule("*/i/*", "Fetch", kInterceptAtRequest));
    EXPECT_EQ(rulesOfPage(), 1);
    EXPECT_EQ(storedRules(), 1);

    // Clearing the last rules sends Fetch.disable exactly once.
    ASSERT_TRUE(page->clearInterceptionRules());
    EXPECT_EQ(rulesOfPage(), 0);
    EXPECT_EQ(storedRules(), 0);
    EXPECT_EQ(sentWithMethod(*relay, "Fetch.disable").size(), 1u);
}

// Chromium refuses the whole pattern list for one unknown resource type: the call says so,
// the rule leaves the tables, and the rules before and after it still hold requests.
TEST_F(InterceptionTest, RefusedRuleIsTakenBackAndLaterRulesWork) {
    // The handler never sets an answer, so every request it is called for goes on unchanged; held
    // only counts the calls.
    std::atomic<int> held{0};
    ASSERT_TRUE(
        page->setInterceptionHandler([&](std::string&, const std::string&, int32_t,
                                         const std::string&, const std::string&) { ++held; },
                                     ""));
    ASSERT_TRUE(page->addInterceptionRule("*/i/unchanged*", "", kInterceptAtRequest));
    // The browser refuses the enable with the unknown type, and the call reports false.
    EXPECT_FALSE(page->addInterceptionRule("*/i/fail*", "NoSuchType", kInterceptAtRequest));
    const auto stored = sessionTables().interceptionRules.with([&](auto& rules) {
        std::vector<std::string> patterns;
        for (const auto& r : rules) {
            if (r.connectionKey == key()) patterns.push_back(r.urlPattern);
        }
        return patterns;
    });
    // Only the rule added before the refused one remains in the table.
    EXPECT_EQ(stored, std::vector<std::string>{"*/i/unchanged*"});

    // A rule added after the refusal is accepted, which shows the refused pattern did not stay in
    // the list sent to the browser.
    ASSERT_TRUE(page->addInterceptionRule("*/i/headers*", "", kInterceptAtRequest));
    evaluate("get('/i/unchanged'); get('/i/headers'); get('/i/fail')");
    EXPECT_EQ(result("/i/unchanged"), "\"200 server \"");
    EXPECT_EQ(result("/i/headers"), "\"200 server \"");
    EXPECT_EQ(result("/i/fail"), "\"200 server \"");
    // Two calls: /i/unchanged and /i/headers. /i/fail matched only the refused rule.
    EXPECT_EQ(held.load(), 2);  // the refused rule's request was never held
}

TEST_F(InterceptionTest, AnswersDecideHowHeldRequestsGoOn) {
    std::mutex mutex;
    // Guarded by the mutex because routines for concurrent requests may run on several pool
    // threads at once.
    std::map<std::string, std::string> seen;  // path -> request object
    ASSERT_TRUE(page->setInterceptionHandler(
        [&](std::string& answer, const std::string& userData, int32_t stage, const std::string& url,
            const std::string& request) {
            // The user data given to setInterceptionHandler reaches each call unchanged.
            EXPECT_EQ(userData, "data");
            // Stage is 1 for a request-stage rule here; the response-stage test below expects 0.
            EXPECT_EQ(stage, 1);
            // The rule pattern guarantees each URL passed here contains "/i/".
            const std::string path = url.substr(url.find("/i/"));
            {
                std::lock_guard lock(mutex);
                seen[path] = request;
            }
            if (path == "/i/unchanged") {
                // An answer equal to the request lets it continue with its id alone.
                answer = request;
            } else if (path == "/i/fail") {
                // With mnqqsb set to true, the page sees a network error and the relay records
                // failRequest.
                answer = withMember(request, "mnqqsb", "true");
            } else if (path == "/i/fulfil") {
                // Setting response headers and a body at the request stage fulfils the request
                // without the server: the page gets "made here" and X-Test "yes".
                answer = withMember(
                    withMember(request, "xyt", R"({"Content-Type":"text/plain","X-Test":"yes"})"),
                    "ztnr", R"("made here")");
            } else if (path == "/i/headers") {
                // Changed request headers are sent to the server, as the request head checked
                // below shows.
                answer = withMember(request, "qqt", R"({"X-Added":"1","Accept":"*/*"})");
            } else if (path == "/i/garbage") {
                // An answer that does not parse is treated like no answer: the request continues
                // unchanged.
                answer = "not json";
            } else if (path == "/i/throws") {
                // A throwing routine also lets the request continue unchanged.
                throw std::runtime_error("routine failed");
            }
            // "/i/empty": no answer at all
        },
        "data"));
    ASSERT_TRUE(page->addInterceptionRule("*/i/*", "", kInterceptAtRequest));
    // Cleared after the rule was added, so expectOneAnswerEach sees only the answers to the
    // fetches below.
    relay->clear();

    struct Case {
        const char* path;
        const char* pageSees;
    } cases[] = {
        {"/i/unchanged", "\"200 server \""},    {"/i/fail", "\"error\""},
        {"/i/fulfil", "\"200 made here yes\""}, {"/i/headers", "\"200 server \""},
        {"/i/empty", "\"200 server \""},        {"/i/garbage", "\"200 server \""},
        {"/i/throws", "\"200 server \""},
    };
    // All fetches start before any wait, so the routines can run concurrently.
    for (const auto& c : cases) evaluate(std::string("get('") + c.path + "')");
    for (const auto& c : cases) EXPECT_EQ(result(c.path), c.pageSees) << c.path;

    // The request object: short keys in order, no response members at the request stage.
    std::string request;
    {
        std::lock_guard lock(mutex);
        request = seen["/i/unchanged"];
    }
    // The request object opens with qqt, its first short key.
    EXPECT_EQ(request.substr(0, 7), R"({"qqt":)");
    EXPECT_EQ(pointer(request, "/qqlx"), "GET");
    EXPECT_EQ(pointer(request, "/wjlx"), "XHR");  // what the browser calls fetch()
    // Response members are absent at the request stage, and pointer turns absence into "".
    EXPECT_EQ(pointer(request, "/xyt"), "");
    EXPECT_EQ(pointer(request, "/ztnr"), "");

    // Changed headers reach the server; an unchanged answer continues with the id alone.
    const std::string head = sharedPageServer().lastRequestHead("/i/headers");
    EXPECT_NE(head.find("X-Added: 1"), std::string::npos) << head;
    // A continueRequest without headers comes from an unchanged answer and must carry no postData
    // either.
    for (const auto& m : sentWithMethod(*relay, "Fetch.continueRequest")) {
        if (m.find("\"headers\"") == std::string::npos) {
            EXPECT_EQ(pointer(m, "/params").find("postData"), std::string::npos);
        }
    }
    EXPECT_EQ(pointer(sentWithMethod(*relay, "Fetch.failRequest").at(0), "/params/errorReason"),
              "Failed");
    // Every request, including the ones with empty, garbage or throwing answers, got exactly one
    // answer.
    expectOneAnswerEach(*relay);
}

// Answers go out without waiting for the browser; when it refuses one (a header name it does
// not take), the request still goes on, unchanged.
TEST_F(InterceptionTest, RefusedAnswerLetsTheRequestGoOnUnchanged) {
    ASSERT_TRUE(page->setInterceptionHandler(
        [](std::string& answer, const std::string&, int32_t, const std::string&,
           const std::string& request) {
            // A header name with a space, which the browser refuses in continueRequest.
            answer = withMember(request, "qqt", R"({"Bad Name":"x"})");
        },
        ""));
    ASSERT_TRUE(page->addInterceptionRule("*/i/refused*", "", kInterceptAtRequest));
    relay->clear();
    evaluate("get('/i/refused')");
    EXPECT_EQ(result("/i/refused"), "\"200 server \"");
    const std::vector<std::string> sent = sentWithMethod(*relay, "Fetch.continueRequest");
    // Two continues were sent: first the changed one, and after the browser refused it, a second
    // one carrying only the request id.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_NE(pointer(sent[0], "/params").find("Bad Name"), std::string::npos);
    EXPECT_EQ(pointer(sent[1], "/params"),
              R"({"requestId":)" + jsStringLiteral(pointer(sent[0], "/params/requestId")) + "}");
}

TEST_F(InterceptionTest, ResponseStageHandsOverHeadersAndBody) {
    std::atomic<bool> sawResponse{false};
    ASSERT_TRUE(page->setInterceptionHandler(
        [&](std::string& answer, const std::string&, int32_t stage, const std::string&,
            const std::string& request) {
            // Stage is 0 for a response-stage rule.
            EXPECT_EQ(stage, 0);
            // At the response stage, the object carries response headers under xyt, the text body
            // under ztnr, and isbase64 false for this plain text body.
            sawResponse = pointer(request, "/xyt/Content-Type") == "text/plain" &&
                          pointer(request, "/ztnr") == "server" &&
                          pointer(request, "/isbase64") == "false";
            // Replacing ztnr fulfils with the new body, so the page reads "changed".
            answer = withMember(request, "ztnr", R"("changed")");
        },
        ""));
    ASSERT_TRUE(page->addInterceptionRule("*/i/resp", "", kInterceptAtResponse));
    evaluate("get('/i/resp')");
    EXPECT_EQ(result("/i/resp"), "\"200 changed \"");
    EXPECT_TRUE(sawResponse);
}

// The response stage keeps bodies whole: headers or status alone go on with the browser's own
// body (a redirect, a large body, one above the limit that is never read), a chunked text body
// of unknown length is read and can be edited, a chunked body that is not text is not read.
TEST_F(InterceptionTest, ResponseStageKeepsBodiesItDoesNotChange) {
    struct Case {
        const char* path;
        uint64_t bodyLimit;
        bool bodyRead;      // what the routine is told
        std::string shown;  // what the page gets: status, length, whether intact, X-Test
    };
    // 2 MiB, so it is read under the 8 MiB limit and left unread under the 1 MiB limit.
    const size_t big = 2 * 1024 * 1024;
    // The redirect ends at /i/moved (5 characters) because the answer swaps in a Location header.
    // /i/big appears twice so that only the body limit differs. The chunked text is replaced by
    // "edited" (6 characters).
    const std::vector<Case> cases = {
        {"/i/redirect", 8u << 20, false, "200 5 moved"},
        {"/i/big", 8u << 20, true, "200 2097152 intact changed"},
        {"/i/big", 1u << 20, false, "200 2097152 intact changed"},
        {"/i/chunked-text", 8u << 20, true, "200 6 edited"},
        {"/i/chunked-binary", 8u << 20, false, "200 300000 intact changed"},
    };
    auto& server = sharedPageServer();
    server.setRedirect("/i/redirect", "/i/unchanged");
    server.setPage("/i/moved", "moved", "text/plain");
    // A repeating alphabet, which the probe helper recognises as intact at any length.
    auto pattern = [](size_t n) {
        std::string body(n, ' ');
        for (size_t i = 0; i < n; ++i) body[i] = static_cast<char>('a' + i % 26);
        return body;
    };
    server.setPage("/i/big", pattern(big), "text/plain");
    server.setPage("/i/chunked-text", pattern(300000), "text/plain",
                   "Transfer-Encoding: chunked\r\n");
    server.setPage("/i/chunked-binary", pattern(300000), "application/octet-stream",
                   "Transfer-Encoding: chunked\r\n");
    // probe reports the body length and then either "intact", for bodies over 100 characters that
    // match the alphabet pattern, or the body itself. It adds " X-Test" only when that header is
    // present, so "200 5 moved" has no trailing space.
    evaluate(
        "window.probe = path => fetch(path).then(r => r.text().then(t => results[path] = "
        "r.status + ' ' + t.length + ' ' + (t.length > 100 && t === 'abcdefghijklmnopqrstuvwxyz'"
        ".repeat(t.length / 26 + 1).slice(0, t.length) ? 'intact' : t) + "
        "(r.headers.get('X-Test') ? ' ' + r.headers.get('X-Test') : '')))"
        ".catch(() => results[path] = 'error');");

    std::mutex mutex;
    std::map<std::string, bool> bodyRead;
    ASSERT_TRUE(page->setInterceptionHandler(
        [&](std::string& answer, const std::string&, int32_t, const std::string& url,
            const std::string& request) {
            {
                std::lock_guard lock(mutex);
                // Keyed by the full URL and set to true unless the request object says bodyNotRead
                // is true.
                bodyRead[url] = pointer(request, "/bodyNotRead") != "true";
            }
            // The answer replaces all response headers with a single Location that points to
            // /i/moved.
            if (url.find("redirect") != std::string::npos) {
                answer =
                    withMember(request, "xyt", "{\"Location\":\"" + server.url("/i/moved") + "\"}");
            } else if (url.find("chunked-text") != std::string::npos) {
                answer = withMember(request, "ztnr", R"("edited")");
            } else {
                // The parsed headers are serialised again and X-Test is inserted right after the
                // opening brace, making it the first header.
                JsonDocument headers;
                headers.parse(pointer(request, "/xyt"), true);
                std::string changed = headers.toString(true);
                changed.insert(1, R"("X-Test":"changed",)");
                answer = withMember(request, "xyt", changed);
                // A body that was not read cannot be edited: a change of it is ignored.
                if (pointer(request, "/bodyNotRead") == "true") {
                    answer = withMember(answer, "ztnr", R"("lost")");
                }
            }
        },
        ""));
    // One response rule per path, each with a leading wildcard so the full URL matches.
    for (const char* path : {"/i/redirect", "/i/big", "/i/chunked-text", "/i/chunked-binary"}) {
        ASSERT_TRUE(page->addInterceptionRule(std::string("*") + path, "", kInterceptAtResponse));
    }
    // Kept so that each case changes only the body limit, and the end of the test restores the
    // settings.
    const DevToolsSettings saved = devToolsSettings();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " limit " + std::to_string(c.bodyLimit));
        DevToolsSettings settings = saved;
        // The limit decides whether the body is read: /i/big (2 MiB) is read under 8 MiB and not
        // under 1 MiB.
        settings.interceptionBodyLimit = c.bodyLimit;
        setDevToolsSettings(settings);
        {
            std::lock_guard lock(mutex);
            // Emptied so that the check below sees only the current case's call.
            bodyRead.clear();
        }
        // The old result is deleted so that result() waits for this fetch; otherwise the second
        // /i/big case would return the first one's value at once.
        evaluate(std::string("delete results['") + c.path + "']; probe('" + c.path + "')");
        EXPECT_EQ(result(c.path), "\"" + c.shown + "\"");
        std::lock_guard lock(mutex);
        // Whether the routine was told the body was read matches the case.
        EXPECT_EQ(bodyRead[server.url(c.path)], c.bodyRead);
    }
    setDevToolsSettings(saved);
}

TEST_F(InterceptionTest, PostBodyReachesTheRoutineWhole) {
    // A large body from a Blob: older browsers left such bodies out of the event.
    const std::string body(200 * 1024, 'p');
    std::mutex mutex;
    std::string postData;
    ASSERT_TRUE(page->setInterceptionHandler(
        [&](std::string& answer, const std::string&, int32_t, const std::string&,
            const std::string& request) {
            std::lock_guard lock(mutex);
            // The routine gets the whole posted body under postData, here 204800 bytes of 'p'.
            postData = pointer(request, "/postData");
            // Failed here: the test server answers without reading a body.
            answer = withMember(request, "mnqqsb", "true");
        },
        ""));
    ASSERT_TRUE(page->addInterceptionRule("*/i/post", "", kInterceptAtRequest));
    // Sent as a Blob, so the body does not arrive as a plain string.
    evaluate("get('/i/post', {method: 'POST', body: new Blob(['p'.repeat(" +
             std::to_string(body.size()) + ")])})");
    // The page sees an error because the routine's answer fails the request.
    EXPECT_EQ(result("/i/post"), "\"error\"");
    std::lock_guard lock(mutex);
    EXPECT_EQ(postData.size(), body.size());
    EXPECT_EQ(postData, body);
}

// A file part reaches the browser's event without its bytes: the routine is told the body is
// unavailable, and its attempt to replace it leaves the upload as the page sent it.
TEST_F(InterceptionTest, MultipartUploadWithAFilePassesIntact) {
    const test::TempDir folder;
    const std::string file = folder.path() + "/upload.bin";
    std::string content;
    // 100000 bytes of repeating digits, so a cut or replaced upload shows in the comparison below.
    for (int i = 0; i < 100000; ++i) content += static_cast<char>('0' + i % 10);
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // it is picked.
    std::ofstream(file, std::ios::binary) << content;
    auto& server = sharedPageServer();
    server.setPage("/i/upload.html", "<!DOCTYPE html><input type=file>");
    server.setPage("/i/upload", "stored", "text/plain");
    // Navigating away drops the fixture's helpers, so results and post are defined again for this
    // page.
    ASSERT_TRUE(navigate(server.url("/i/upload.html")));
    evaluate(
        "window.results = {}; window.post = () => { const form = new FormData();"
        "form.append('note', 'x'); form.append('file', document.querySelector('input').files[0]);"
        "fetch('/i/upload', {method: 'POST', body: form}).then(r => r.text())"
        ".then(t => results.upload = t).catch(() => results.upload = 'error'); };");
    ASSERT_TRUE(page->setFileInputFiles({file}, "input[type=file]", 0));

    std::atomic<bool> unavailable{false};
    ASSERT_TRUE(page->setInterceptionHandler(
        [&](std::string& answer, const std::string&, int32_t, const std::string&,
            const std::string& request) {
            // The request object marks the post data as unavailable because the file bytes were
            // not in the event.
            unavailable = pointer(request, "/postDataUnavailable") == "true";
            // This replacement is ignored, as the body the server received shows.
            answer = withMember(request, "postData", R"("replaced")");
        },
        ""));
    ASSERT_TRUE(page->addInterceptionRule("*/i/upload", "", kInterceptAtRequest));
    evaluate("post()");
    EXPECT_TRUE(eventually([&] { return evaluate("results.upload || ''") == "\"stored\""; }));
    EXPECT_TRUE(unavailable);
    const std::string body = server.lastRequestBody("/i/upload");
    // The server got both the text field and the complete file between its part headers and the
    // closing line break.
    EXPECT_NE(body.find("name=\"note\"\r\n\r\nx\r\n"), std::string::npos);
    EXPECT_NE(body.find("\r\n\r\n" + content + "\r\n"), std::string::npos) << body.size();
}

// Routines that never return within the time limit hold no request and no pool thread: more
// of them than the pool has threads stall, and every request still goes on (unchanged), as do
// the requests after them.
TEST_F(InterceptionTest, StalledRoutinesLetEveryRequestGoOn) {
    // Restored at the end so later tests keep the normal routine time limit.
    const DevToolsSettings saved = devToolsSettings();
    DevToolsSettings settings = saved;
    // After 500 ms a routine's request goes on without its answer.
    settings.interceptionRoutineLimitMs = 500;
    setDevToolsSettings(settings);
    // Shared with the stalled routines, which may outlive the test's stack.
    auto release = std::make_shared<std::atomic<bool>>(false);
    // The shared pointer is captured by value, so routines still sleeping after the test ends keep
    // the flag alive.
    ASSERT_TRUE(page->setInterceptionHandler(
        [release](std::string& answer, const std::string&, int32_t, const std::string& url,
                  const std::string& request) {
            // Only /i/held requests stall; /i/fail returns at once with its answer.
            if (url.find("/i/held") != std::string::npos) {
                while (!*release) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            answer = withMember(request, "mnqqsb", "true");  // too late for the stalled ones
        },
        ""));
    ASSERT_TRUE(page->addInterceptionRule("*/i/held*", "", kInterceptAtRequest));
    ASSERT_TRUE(page->addInterceptionRule("*/i/fail*", "", kInterceptAtRequest));
    // More stalled routines than pool threads: if stalled routines kept their threads, the later
    // ones could not even start.
    const int stalled = kDevToolsPoolThreads + 3;
    // The query string gives each fetch its own URL and its own results key.
    for (int i = 0; i < stalled; ++i) evaluate("get('/i/held?" + std::to_string(i) + "')");
    for (int i = 0; i < stalled; ++i) {
        // Each stalled request goes on unchanged once the limit has passed.
        EXPECT_EQ(result("/i/held?" + std::to_string(i)), "\"200 server \"") << i;
    }
    // After all the stalls, a routine that returns in time still gets to run, and its fail answer
    // is applied.
    evaluate("get('/i/fail')");
    EXPECT_EQ(result("/i/fail"), "\"error\"");  // a routine that answers still decides
    *release = true;
    // Restored while the stalled routines may still be sleeping; setting release above lets them
    // finish.
    setDevToolsSettings(saved);
}

// No handler is set, so nothing decides and every held request must still be answered.
TEST_F(InterceptionTest, WithoutRoutineEveryHeldRequestGoesOn) {
    ASSERT_TRUE(page->addInterceptionRule("*/i/*", "", kInterceptAtRequest));
    // The same URLs are held at both stages, so each request needs two answers.
    ASSERT_TRUE(page->addInterceptionRule("*/i/*", "", kInterceptAtResponse));
    evaluate("get('/i/unchanged')");
    EXPECT_EQ(result("/i/unchanged"), "\"200 server \"");
    expectOneAnswerEach(*relay, 2);
}

TEST_F(InterceptionTest, RulesReachOutOfProcessFrameAttachedLater) {
    std::mutex mutex;
    std::vector<std::string> urls;
    ASSERT_TRUE(page->setInterceptionHandler(
        [&](std::string& answer, const std::string&, int32_t, const std::string& url,
            const std::string& request) {
            {
                std::lock_guard lock(mutex);
                urls.push_back(url);
            }
            answer = withMember(withMember(request, "xyt", R"({"Content-Type":"text/plain"})"),
                                "ztnr", R"("intercepted")");
        },
        ""));
    ASSERT_TRUE(page->addInterceptionRule("*/i/frame-data", "", kInterceptAtRequest));
    // The frame comes from the host localhost, unlike the page, and it is attached only after the
    // rule was added.
    const std::string frame = sharedPageServer().url("/i/frame.html", "localhost");
    evaluate("var f = document.createElement('iframe'); f.src = " + jsStringLiteral(frame) +
             "; document.body.appendChild(f);");
    // fromFrame holds the text the frame posted, which is the body the routine put in its place.
    EXPECT_TRUE(
        eventually([&] { return evaluate("window.fromFrame || ''") == "\"intercepted\""; }));
    std::lock_guard lock(mutex);
    // Exactly one request was held: only /i/frame-data matches the rule.
    ASSERT_EQ(urls.size(), 1u);
    EXPECT_EQ(urls[0], sharedPageServer().url("/i/frame-data", "localhost"));
}

TEST_F(InterceptionTest, HeldRequestGoesOnWhenTheConnectionClosesMidRoutine) {
    // Shared with the routine, which may still be running when the test has ended.
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        bool entered = false;
        bool release = false;
    };
    // Shared with the routine, which may keep waiting after the test's stack is gone.
    auto gate = std::make_shared<Gate>();
    ASSERT_TRUE(page->setInterceptionHandler(
        [gate](std::string& answer, const std::string&, int32_t, const std::string&,
               const std::string& request) {
            // The routine marks that it has entered and then waits up to 30 seconds for release
            // while it holds the request.
            std::unique_lock lock(gate->mutex);
            gate->entered = true;
            gate->changed.notify_all();
            gate->changed.wait_for(lock, std::chrono::seconds(30), [&] { return gate->release; });
            answer = withMember(request, "mnqqsb", "true");  // too late to count
        },
        ""));
    ASSERT_TRUE(page->addInterceptionRule("*/i/held", "", kInterceptAtRequest));
    evaluate("get('/i/held')");
    {
        // Waits until the routine is running, so the disconnect below happens in the middle of it.
        std::unique_lock lock(gate->mutex);
        ASSERT_TRUE(
            gate->changed.wait_for(lock, std::chrono::seconds(10), [&] { return gate->entered; }));
    }
    // The connection closes while the request is held, and a new connection is made after it.
    page->disconnect();
    ASSERT_TRUE(page->ensureConnected());
    // The held request goes on unchanged, not failed by the routine's later answer.
    EXPECT_EQ(result("/i/held"), "\"200 server \"");
    {
        std::lock_guard lock(gate->mutex);
        // Set under the lock so the routine's wait predicate reads it safely; the notify follows
        // after unlocking.
        gate->release = true;
    }
    gate->changed.notify_all();
    // The late answer finds neither the request nor the routine's rules: nothing breaks.
    EXPECT_TRUE(eventually([&] { return evaluate("1") == "1"; }));
}

// --- The decision alone, without a browser ---------------------------------------------------

TEST(InterceptionVerdict, AnswersMapToTheirCommands) {
    using Action = InterceptionVerdict::Action;
    // A request-stage object with headers and post data.
    const std::string request =
        R"({"qqt":{"Accept":"*/*"},"qqlx":"POST","wjlx":"Fetch","postData":"a=1"})";
    // A response-stage object whose Set-Cookie holds two values separated by a newline.
    const std::string response =
        R"({"qqt":{},"qqlx":"GET","wjlx":"Script","xyt":{"Content-Type":"text/js",)"
        R"("Content-Length":"6","Content-Encoding":"gzip","Set-Cookie":"a=1\nb=2"},)"
        R"("ztnr":"AAAA","isbase64":false})";
    // A response whose body was not read: any change to its body is ignored.
    const std::string notRead = R"({"xyt":{},"ztm":200,"ztnr":"","bodyNotRead":true})";
    // A request whose post data is marked unavailable: a new postData is ignored.
    const std::string unavailable = R"({"qqt":{},"qqlx":"POST","postDataUnavailable":true})";
    struct Case {
        const char* name;
        // A reference to the strings above, which outlive the array.
        const std::string& given;
        std::string answer;
        bool requestStage;
        Action action;
        bool headersChanged;
        bool postDataChanged;
    } cases[] = {
        {"same", request, request, true, Action::Continue, false, false},
        {"empty", request, "", true, Action::Continue, false, false},
        {"not an object", request, "[1]", true, Action::Continue, false, false},
        {"members left out", request, "{}", true, Action::Continue, false, false},
        {"fail", request, R"({"mnqqsb":true})", true, Action::Fail, false, false},
        {"headers", request, R"({"qqt":{"Accept":"text/html"}})", true, Action::Continue, true,
         false},
        {"post data", request, R"({"postData":"a=2"})", true, Action::Continue, false, true},
        {"body at request", request, R"({"ztnr":"hi"})", true, Action::Fulfill, false, false},
        {"same response", response, response, false, Action::Continue, false, false},
        {"request headers at response", response, R"({"qqt":{"X":"1"}})", false, Action::Continue,
         false, false},
        {"body at response", response, R"({"ztnr":"BBBB"})", false, Action::Fulfill, false, false},
        {"headers at response", response, R"({"xyt":{"X":"1"}})", false, Action::ContinueResponse,
         false, false},
        {"status at response", response, R"({"ztm":404})", false, Action::ContinueResponse, false,
         false},
        {"body not read", notRead, R"({"ztnr":"BBBB"})", false, Action::Continue, false, false},
        {"post data unavailable", unavailable, R"({"postData":"x"})", true, Action::Continue, false,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The last argument says whether the given object is from the request stage.
        const InterceptionVerdict v = decideInterception(c.given, c.answer, c.requestStage);
        EXPECT_EQ(v.action, c.action);
        EXPECT_EQ(v.headersChanged, c.headersChanged);
        EXPECT_EQ(v.postDataChanged, c.postDataChanged);
    }

    // A replaced body is passed whole, without base64 since isbase64 is false.
    const InterceptionVerdict body = decideInterception(response, R"({"ztnr":"BBBB"})", false);
    EXPECT_EQ(body.body, "BBBB");
    // Content-Length and Content-Encoding are dropped because they described the old body, and the
    // Set-Cookie value splits at the newline into two headers.
    EXPECT_EQ(
        body.responseHeaders,
        (HeaderList{{"Content-Type", "text/js"}, {"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2"}}));
    // Headers alone go on complete, with the length and encoding of the body they describe.
    const InterceptionVerdict headers = decideInterception(
        R"({"xyt":{"Content-Length":"6","Content-Encoding":"gzip"},"ztm":200})",
        R"({"xyt":{"Content-Length":"6","Content-Encoding":"gzip","X":"1"}})", false);
    // With the body kept, its length and encoding headers stay, and the status comes from the
    // given ztm because the answer left it out.
    EXPECT_EQ(headers.responseHeaders,
              (HeaderList{{"Content-Length", "6"}, {"Content-Encoding", "gzip"}, {"X", "1"}}));
    EXPECT_EQ(headers.statusCode, 200);
    // With isbase64 true the answer's body is decoded before fulfilling, as the expected "hi"
    // shows, and the headers given at the request stage become the response headers.
    const InterceptionVerdict decoded =
        decideInterception(request, R"({"ztnr":"aGk=","isbase64":true,"xyt":{"A":"b"}})", true);
    EXPECT_EQ(decoded.body, "hi");
    EXPECT_EQ(decoded.responseHeaders, (HeaderList{{"A", "b"}}));
}

}  // namespace
}  // namespace qm
