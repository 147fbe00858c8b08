// A DevTools port held by another local user: nothing attaches to it, reads from it or sends to
// it. The tests run as root; the other user's listener runs as nobody (setpriv), and it reports
// every connection it accepts, so "nothing read" is what it saw.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

#include "browser/browser_launcher.h"
#include "browser/devtools_connection.h"
#include "browser/devtools_endpoint.h"
#include "browser/port_owner.h"
#include "collect/browser_backend.h"
#include "tests/app/cli_run.h"
#include "tests/common/child_process.h"

namespace qm {
namespace {

using namespace std::chrono_literals;

constexpr const char* kNobody = "65534";

// Listens on a free loopback port, prints it, then prints "connected" for each connection.
constexpr const char* kListener =
    "import socket\n"
    "s = socket.socket()\n"
    "s.bind(('127.0.0.1', 0))\n"
    "s.listen(8)\n"
    "print(s.getsockname()[1], flush=True)\n"
    "while True:\n"
    "    c, _ = s.accept()\n"
    "    print('connected', flush=True)\n"
    "    c.close()\n";

class OtherUsersPort : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a listener as another user";
        listener_ = std::make_unique<test::ChildProcess>(
            std::vector<std::string>{"setpriv", std::string("--reuid=") + kNobody,
                                     std::string("--regid=") + kNobody, "--clear-groups",
                                     // The system's, which every user can run.
                                     "/usr/bin/python3", "-c", kListener},
            test::ChildOptions{.capture = test::Capture::Output});
        const std::optional<std::string> line = listener_->readLine(10s);
        ASSERT_TRUE(line.has_value()) << "the listener did not start";
        port_ = std::stoi(*line);
    }

    // True when the listener accepted no connection.
    bool untouched() { return !listener_->readLine(300ms).has_value(); }

    std::unique_ptr<test::ChildProcess> listener_;
    int port_ = 0;
};

test::CliRun runWithErrors(const std::string& args) {
    std::vector<std::string> argv{std::string(QM_BINARY_DIR) + "/app/quillmoor"};
    for (std::string& word : test::splitWords(args)) argv.push_back(std::move(word));
    test::ChildProcess program(
        argv, {.capture = test::Capture::Both, .environment = {"HOME=" + ::testing::TempDir()}});
    test::CliRun run;
    run.out = program.readAll(std::chrono::minutes(2));
    run.status = program.wait(std::chrono::seconds(30));
    return run;
}

std::string refusal(int port) {
    return "DevTools port " + std::to_string(port) + " belongs to another user (uid 65534)";
}

TEST_F(OtherUsersPort, CommandLinesRefuseItAndReadNothing) {
    for (const std::string command :
         {"devtools list", "devtools cookies", "collect word", "collect --demo word"}) {
        SCOPED_TRACE(command);
        const test::CliRun run = runWithErrors(command + " --port " + std::to_string(port_));
        EXPECT_EQ(run.status, 1) << run.out;
        EXPECT_NE(run.out.find(refusal(port_)), std::string::npos) << run.out;
    }
    EXPECT_TRUE(untouched());
}

TEST_F(OtherUsersPort, LibraryCallsRefuseItAndSendNothing) {
    DevToolsEndpoint endpoint;
    endpoint.setPort(port_);
    EXPECT_EQ(endpoint.checkOwner().text().rfind(refusal(port_), 0), 0u);
    TargetList targets;
    EXPECT_EQ(endpoint.listTargets(targets), 0);
    EXPECT_EQ(endpoint.newTarget("about:blank"), "");

    DevToolsConnection page;
    page.setWebSocketUrl("ws://127.0.0.1:" + std::to_string(port_) + "/devtools/page/X");
    const Status connected = page.connect();
    EXPECT_NE(connected.text().find(refusal(port_)), std::string::npos) << connected.text();

    BrowserCollectorBackend backend(port_);
    EXPECT_FALSE(backend.refreshPageTargets());
    EXPECT_EQ(backend.cookieHeader(), "");

    // A launch on a held port says whose it is instead of starting a browser that cannot bind.
    Status launch;
    EXPECT_FALSE(
        launchAndAttach(endpoint, "/usr/bin/chromium about:blank", port_, {}, {}, &launch));
    EXPECT_EQ(launch.text().rfind(refusal(port_), 0), 0u) << launch.text();
    EXPECT_TRUE(untouched());
}

TEST(PortOwner, ListeningEntriesOfTheKernelTables) {
    const std::string table =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
        "timeout inode\n"
        "   0: 0100007F:270F 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000 "
        "0 101 1 0 100 0 0 10 0\n"
        "   1: 0100007F:270F 0100007F:A0B2 01 00000000:00000000 00:00000000 00000000  2000 "
        "0 102 1 0 20 4 30 10 -1\n"
        "   2: 00000000:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0 "
        "0 103 1 0 100 0 0 10 0\n";
    const std::string table6 =
        "  sl  local_address                         remote_address                        st "
        "tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 00000000000000000000000000000000:270F 00000000000000000000000000000000:0000 0A "
        "00000000:00000000 00:00000000 00000000  3000        0 104 1 0 100 0 0 10 0\n";
    // Only listening sockets count: the connected one of uid 2000 on 9999 is a client's.
    EXPECT_EQ(listeningUids(table, 9999), std::vector<uid_t>{1000});
    EXPECT_EQ(listeningUids(table, 8080), std::vector<uid_t>{0});
    EXPECT_EQ(listeningUids(table, 1), std::vector<uid_t>{});
    EXPECT_EQ(listeningUids(table6, 9999), std::vector<uid_t>{3000});
    EXPECT_EQ(listeningUids("garbage\n\n 0: x y 0A", 9999), std::vector<uid_t>{});

    EXPECT_TRUE(isLoopbackHost("127.0.0.1"));
    EXPECT_TRUE(isLoopbackHost("localhost"));
    EXPECT_TRUE(isLoopbackHost("[::1]"));
    EXPECT_FALSE(isLoopbackHost("example.test"));
}

}  // namespace
}  // namespace qm
