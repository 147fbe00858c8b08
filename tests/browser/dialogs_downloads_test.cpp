// Dialogs, downloads, file inputs, the file chooser and extra headers against a real headless
// Chromium. Handler routines run on the dispatcher's pool threads.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "browser/devtools_connection.h"
#include "browser/dialogs_downloads.h"
#include "tests/browser/page_pages.h"

namespace qm {
namespace {

using test::servedPages;

// What the handler routines saw, for the test thread to wait on.
struct Seen {
    // Handler routines add from the dispatcher's pool threads while the test thread reads, so
    // every access to items goes through this mutex.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> items;

    void add(std::string item) {
        {
            std::lock_guard lock(mutex);
            items.push_back(std::move(item));
        }
        // Notified after the lock's scope closes, so a woken waiter does not at once block on a
        // mutex still held here.
        changed.notify_all();
    }
    // Waits (up to 10 s) until `count` items have been seen.
    bool waitFor(size_t count) {
        std::unique_lock lock(mutex);
        // The predicate is checked again on every wakeup, spurious ones included. The call returns
        // false if fewer than count items have arrived when the time runs out, and the ASSERTs
        // below turn that into a failure.
        return changed.wait_for(lock, std::chrono::seconds(10),
                                [&] { return items.size() >= count; });
    }
    // Returns a copy taken under the lock, so the test can index it while handlers keep appending.
    std::vector<std::string> all() {
        std::lock_guard lock(mutex);
        return items;
    }
};

class DialogsDownloadsTest : public test::BrowserTest {
  protected:
    // The tests read sent commands through relay, lastSent and lastSentTo, so the relay is
    // switched on here. gtest runs the constructor before SetUp.
    DialogsDownloadsTest() { useRelay = true; }
};

TEST_F(DialogsDownloadsTest, HandlerAnswersDialogsAndThePageGoesOn) {
    ASSERT_TRUE(navigate(servedPages().url("/pages/dialogs.html")));
    Seen opened;
    Seen closed;
    // The record is type|message|defaultPrompt|userData. A confirm gets the bare {"accept":false}
    // form and the others get the form wrapped in "params", so this one handler checks that both
    // response shapes are honoured.
    ASSERT_TRUE(page->setDialogOpeningHandler(
        [&](std::string& response, bool, const std::string& message, const std::string& type,
            const std::string&, const std::string& defaultPrompt, const std::string& userData) {
            opened.add(type + "|" + message + "|" + defaultPrompt + "|" + userData);
            response = type == "confirm" ? R"({"accept":false})"
                                         : R"({"params":{"accept":true,"promptText":"李雷"}})";
        },
        "mine"));
    // The record is result|userInput|userData, one for each dialog that closes.
    ASSERT_TRUE(page->setDialogClosedHandler(
        [&](bool result, const std::string& userInput, const std::string& userData) {
            closed.add(std::string(result ? "true" : "false") + "|" + userInput + "|" + userData);
        },
        "closing"));

    // The opened field is the record the handler must make, and answer is the JSON that evaluate
    // returns for window.answer once the dialog is gone.
    const struct {
        const char* button;
        const char* opened;
        const char* answer;
    } cases[] = {
        {"alert", "alert|Hello from alert||mine", "null"},
        {"confirm", "confirm|Sure?||mine", "false"},
        {"prompt", "prompt|Your name?|nobody|mine", "\"李雷\""},
    };
    // Counts the dialogs so far, so each waitFor(n) waits for exactly the dialog this round
    // opened.
    size_t n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        // The click returns only once the dialog is closed.
        evaluate(std::string("document.getElementById('") + c.button + "').click()");
        ++n;
        ASSERT_TRUE(opened.waitFor(n));
        // back() is the dialog opened last, which is this round's.
        EXPECT_EQ(opened.all().back(), c.opened);
        // An alert gives the page no answer, hence null. The confirm was declined by the bare
        // response, and the prompt got the promptText from the wrapped one.
        EXPECT_EQ(evaluate("window.answer === undefined ? null : window.answer"), c.answer);
        // A second evaluate that answers shows the page was not left stuck behind a dialog.
        EXPECT_EQ(evaluate("1 + 1"), "2");  // not blocked
    }
    // Index 0 is the alert's closing and is not checked. Index 1 is the confirm, declined with no
    // input, and index 2 is the prompt, accepted with the handler's text.
    ASSERT_TRUE(closed.waitFor(3));
    EXPECT_EQ(closed.all()[1], "false||closing");
    EXPECT_EQ(closed.all()[2], "true|李雷|closing");
}

TEST_F(DialogsDownloadsTest, CallerAnswersAnOpenDialog) {
    ASSERT_TRUE(navigate(servedPages().url("/pages/dialogs.html")));
    Seen opened;
    // A routine that leaves its response empty leaves the dialog to the caller.
    ASSERT_TRUE(page->setDialogOpeningHandler(
        [&](std::string&, bool, const std::string&, const std::string& type, const std::string&,
            const std::string&, const std::string&) { opened.add(type); },
        ""));
    // The click is deferred with setTimeout so that evaluate returns before the dialog opens. A
    // direct click would not return until the dialog closed, and nothing would close it. The timer
    // id makes the result non-empty.
    ASSERT_FALSE(
        evaluate("setTimeout(() => document.getElementById('prompt').click(), 0)").empty());
    ASSERT_TRUE(opened.waitFor(1));
    // With accept true and a text, the command carries promptText. The call at 336 with only false
    // leaves promptText out.
    ASSERT_TRUE(page->handleDialog(true, "typed"));
    EXPECT_EQ(lastSent("Page.handleJavaScriptDialog"),
              R"({"method":"Page.handleJavaScriptDialog","params":{"accept":true,)"
              R"("promptText":"typed"}})");
    EXPECT_EQ(evaluate("window.answer"), "\"typed\"");

    ASSERT_FALSE(
        evaluate("setTimeout(() => document.getElementById('confirm').click(), 0)").empty());
    ASSERT_TRUE(opened.waitFor(2));
    ASSERT_TRUE(page->handleDialog(false));
    EXPECT_EQ(lastSent("Page.handleJavaScriptDialog"),
              R"({"method":"Page.handleJavaScriptDialog","params":{"accept":false}})");
    EXPECT_EQ(evaluate("window.answer"), "false");
    // With no dialog open the browser still answers (with an error).
    EXPECT_TRUE(page->handleDialog(true));
}

TEST_F(DialogsDownloadsTest, DownloadBehaviourCommands) {
    // A page with an out-of-process frame: the command reaches its session too.
    ASSERT_TRUE(navigate(servedPages().url("/pages/position_top.html")));
    // Waits up to 200 × 50 ms for the browser to report the out-of-process frame's session.
    std::vector<std::string> sessions;
    for (int i = 0; i < 200 && page->attachedSessionIds(sessions) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_FALSE(sessions.empty());

    // Each case maps mode and path to the params sent. Allow with an empty path gives "default",
    // deny drops the path, and mode 0 gives "default" whatever the path.
    const struct {
        int32_t mode;
        const char* path;
        const char* params;
    } cases[] = {
        {kDownloadAllow, "/tmp/qm-downloads",
         R"({"downloadPath":"/tmp/qm-downloads","behavior":"allow"})"},
        {kDownloadAllow, "", R"({"behavior":"default"})"},
        {kDownloadDeny, "/tmp/qm-downloads", R"({"behavior":"deny"})"},
        {0, "/tmp/qm-downloads", R"({"behavior":"default"})"},
    };
    // Second round: the page-level command is refused as by a browser that dropped it.
    for (const bool refused : {false, true}) {
        // From the second round on, the relay refuses the page-level method, so the fallback path
        // is exercised with the same cases.
        if (refused) relay->refuseMethod("Page.setDownloadBehavior");
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.params) + (refused ? " refused" : ""));
            // Cleared for each case, so the lastSent lookups below see only this call's commands.
            relay->clear();
            ASSERT_TRUE(page->setDownloadBehavior(c.mode, c.path));
            // The page-level command goes first; a browser without it gets the browser-wide
            // one.
            const std::string pageLevel = lastSentTo("", "Page.setDownloadBehavior");
            // No session id here: this is the copy sent to the page's own target.
            EXPECT_EQ(pageLevel, std::string(R"({"method":"Page.setDownloadBehavior","params":)") +
                                     c.params + "}");
            // The same params go to the frame's session, prefixed with its sessionId.
            EXPECT_EQ(lastSentTo(sessions[0], "Page.setDownloadBehavior"),
                      R"({"sessionId":")" + sessions[0] +
                          R"(","method":"Page.setDownloadBehavior","params":)" + c.params + "}");
            const std::string browserWide = lastSent("Browser.setDownloadBehavior");
            // When the page-level command is accepted, the browser-wide one is optional and is
            // checked only if it was sent. When the page-level command is refused, the
            // browser-wide one must be sent, with identical params.
            if (refused || !browserWide.empty()) {
                EXPECT_EQ(browserWide,
                          std::string(R"({"method":"Browser.setDownloadBehavior","params":)") +
                              c.params + "}");
            }
        }
    }
}

TEST_F(DialogsDownloadsTest, DownloadLandsInTheFolderAndTheHandlerHearsOfIt) {
    auto& server = servedPages();
    // The attachment header makes the browser save the response rather than display it.
    server.setPage("/files/report.txt", "quarterly numbers\n", "text/plain",
                   "Content-Disposition: attachment; filename=\"report.txt\"\r\n");
    const test::TempDir folder;
    ASSERT_FALSE(folder.path().empty());
    Seen downloads;
    // Records url|userData and whether the event named a frame. The expectation at 406 requires a
    // frame.
    ASSERT_TRUE(page->setDownloadHandler(
        [&](const std::string& frameId, const std::string& url, const std::string& userData) {
            downloads.add(url + "|" + userData + "|" + (frameId.empty() ? "no frame" : "frame"));
        },
        "dl"));
    // The behaviour is set before navigating, so the download that the click starts already goes
    // to the folder.
    ASSERT_TRUE(page->setDownloadBehavior(kDownloadAllow, folder.path()));
    ASSERT_TRUE(navigate(server.url("/pages/download.html")));
    evaluate("document.getElementById('report').click()");

    ASSERT_TRUE(downloads.waitFor(1));
    EXPECT_EQ(downloads.all()[0], server.url("/files/report.txt") + "|dl|frame");
    const std::filesystem::path file = folder.path() + "/report.txt";
    // The handler may hear of the download before the file is complete on disk, so this polls for
    // up to 10 s.
    for (int i = 0; i < 200 && !std::filesystem::exists(file); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::ifstream in(file);
    std::stringstream content;
    content << in.rdbuf();
    EXPECT_EQ(content.str(), "quarterly numbers\n");
    // Mode 0 with no path sends "default" (see the table at 353), which leaves the shared browser
    // as it was.
    EXPECT_TRUE(page->setDownloadBehavior(0, ""));
}

TEST_F(DialogsDownloadsTest, FilesIntoFileInputs) {
    const test::TempDir folder;
    const std::filesystem::path a = folder.path() + "/a.txt";
    // A non-ASCII file name checks that paths reach the browser's command unmangled.
    const std::filesystem::path b = folder.path() + "/报告.txt";
    std::ofstream(a) << "a";
    std::ofstream(b) << "b";
    ASSERT_TRUE(navigate(servedPages().url("/pages/file_input.html")));

    // The index chooses among the inputs the selector matches: 0 is the single-file input and 1 is
    // the multiple one.
    ASSERT_TRUE(page->setFileInputFiles({a.string()}, "input[type=file]", 0));
    EXPECT_EQ(evaluate("chosen('single')"), "\"a.txt\"");
    ASSERT_TRUE(page->setFileInputFiles({a.string(), b.string()}, "input[type=file]", 1));
    EXPECT_EQ(evaluate("chosen('many')"), "\"a.txt|报告.txt\"");
    const std::string set = lastSent("DOM.setFileInputFiles");
    // The files array must begin with a's full path, followed by a second entry.
    EXPECT_NE(set.find(R"("files":[")" + a.string() + R"(",")"), std::string::npos) << set;

    // Nothing found: the chain stops before the last command.
    relay->clear();
    // Index 2 is past the two inputs and #nothing-here matches nothing. Both calls fail before
    // sending, so nothing is recorded after the clear.
    EXPECT_FALSE(page->setFileInputFiles({a.string()}, "input[type=file]", 2));
    EXPECT_FALSE(page->setFileInputFiles({a.string()}, "#nothing-here", 0));
    EXPECT_EQ(lastSent("DOM.setFileInputFiles"), "");
}

TEST_F(DialogsDownloadsTest, InterceptedFileChooserAnsweredByTheHandler) {
    const test::TempDir folder;
    const std::filesystem::path file = folder.path() + "/chosen.txt";
    std::ofstream(file) << "c";
    ASSERT_TRUE(navigate(servedPages().url("/pages/file_input.html")));
    Seen choosers;
    ASSERT_TRUE(page->setFileChooserHandler(
        [&](std::string& response, const std::string& userData, int32_t single) {
            choosers.add(userData + "|" + std::to_string(single));
            // When single is 1 the chooser is accepted with the file. Otherwise it is cancelled
            // through the params-wrapped form.
            response = single == 1 ? R"({"action":"accept","files":[")" + file.string() + "\"]}"
                                   : R"({"params":{"action":"cancel"}})";
        },
        "chooser"));
    // With interception on, an opening chooser is reported to the handler instead of waiting for a
    // user.
    ASSERT_TRUE(page->setInterceptFileChooser(true));
    EXPECT_EQ(lastSent("Page.setInterceptFileChooserDialog"),
              R"({"method":"Page.setInterceptFileChooserDialog","params":{"enabled":true}})");
    // A script click carries a user gesture, which a file chooser needs.
    ASSERT_TRUE(page->click("#single"));
    ASSERT_TRUE(choosers.waitFor(1));
    ASSERT_TRUE(page->click("#many"));
    ASSERT_TRUE(choosers.waitFor(2));
    // The order follows the clicks: #single reports 1, #many reports 0.
    EXPECT_EQ(choosers.all()[0], "chooser|1");
    EXPECT_EQ(choosers.all()[1], "chooser|0");
    std::string chosen;
    // The accepted file reaches the input after the handler returns, so this polls for up to 5 s.
    for (int i = 0; i < 100 && chosen != "\"chosen.txt\""; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        chosen = evaluate("chosen('single')");
    }
    EXPECT_EQ(chosen, "\"chosen.txt\"");
    // The cancelled chooser leaves the multiple input empty.
    EXPECT_EQ(evaluate("chosen('many')"), "\"\"");
    EXPECT_TRUE(page->setInterceptFileChooser(false));
}

TEST_F(DialogsDownloadsTest, ExtraHeadersGoWithEveryRequest) {
    auto& server = servedPages();
    // The headers are serialised in the order given, which is what the exact string below relies
    // on.
    ASSERT_TRUE(page->setExtraHeaders({{"X-Quillmoor", "yes"}, {"X-Second", "2"}}));
    EXPECT_EQ(lastSent("Network.setExtraHTTPHeaders"),
              R"({"method":"Network.setExtraHTTPHeaders","params":{"headers":)"
              R"({"X-Quillmoor":"yes","X-Second":"2"}}})");
    ASSERT_TRUE(navigate(server.url("/pages/plain.html")));
    const std::string head = server.lastRequestHead("/pages/plain.html");
    // The trailing \r\n pins the value to exactly "yes".
    EXPECT_NE(head.find("X-Quillmoor: yes\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("X-Second: 2"), std::string::npos) << head;

    // An empty set clears the headers. A different page is fetched so that the earlier request
    // head cannot be the one read.
    ASSERT_TRUE(page->setExtraHeaders({}));
    ASSERT_TRUE(navigate(server.url("/pages/storage.html")));
    EXPECT_EQ(server.lastRequestHead("/pages/storage.html").find("X-Quillmoor"), std::string::npos);
}

}  // namespace
}  // namespace qm
