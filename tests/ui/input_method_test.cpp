// Chinese input through a real input method: fcitx5 with its pinyin engine on a private session
// bus, reached over XIM. The keyword box takes input over the spot, so the candidate window
// opens at the caret, and the chosen characters land in the box.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/common/programs.h"
#include "tests/ui/control_fixture.h"
#include "ui/edit.h"

namespace qm {
namespace {

using namespace test;
namespace fs = std::filesystem;

// fcitx5 with one group: the US keyboard and pinyin (Ctrl+Space switches between them).
constexpr const char* kProfile = R"([Groups/0]
Name=Default
Default Layout=us
DefaultIM=pinyin

[Groups/0/Items/0]
Name=keyboard-us
Layout=

[Groups/0/Items/1]
Name=pinyin
Layout=

[GroupOrder]
0=Default
)";

// A phrase of 300 bytes behind the quick-phrase key "qmlong" (typed after "v" in pinyin): longer
// than one lookup buffer of 256 bytes.
const std::string kLongPhrase = [] {
    std::string phrase;
    for (int i = 0; i < 20; ++i) phrase += "中文输入法";
    return phrase;
}();

// The kit runs before any input-method server: each test starts fcitx5 (and may end it and
// start it again), and the kit takes it up when it registers.
class InputMethodEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        ASSERT_TRUE(xServer().start()) << "Xvfb did not start";
        ::setenv("XMODIFIERS", "@im=fcitx", 1);
        ASSERT_TRUE(initKit());
        installMessagePump();
    }
    void TearDown() override {
        closeThreadDisplay();
        xServer().stop();
    }
};
const auto* const environment = ::testing::AddGlobalTestEnvironment(new InputMethodEnvironment);

// fcitx5 with its own configuration, on a private session bus.
class Fcitx {
  public:
    Fcitx() {
        char dir[] = "/tmp/qm-fcitx-XXXXXX";
        if (!::mkdtemp(dir)) return;
        home_ = dir;
        fs::create_directories(home_ / "config" / "fcitx5");
        std::ofstream(home_ / "config" / "fcitx5" / "profile") << kProfile;
        const fs::path phrases = home_ / "data" / "fcitx5" / "data" / "quickphrase.d";
        fs::create_directories(phrases);
        std::ofstream(phrases / "quillmoor.mb") << "qmlong " << kLongPhrase << "\n";
    }
    ~Fcitx() {
        stop();
        std::error_code ignored;
        if (!home_.empty()) fs::remove_all(home_, ignored);
    }
    Fcitx(const Fcitx&) = delete;
    Fcitx& operator=(const Fcitx&) = delete;

    bool start() {
        if (home_.empty()) return false;
        // Only the X frontend: no other session services are there to be reached.
        pid_ = startProgram({"dbus-run-session", "--", "fcitx5",
                             "--disable=wayland,notificationitem,dbusfrontend,ibusfrontend"},
                            {.environment = {"XDG_CONFIG_HOME=" + (home_ / "config").string(),
                                             "XDG_DATA_HOME=" + (home_ / "data").string()},
                             .ownProcessGroup = true,
                             .parentDeathSignal = SIGTERM});
        return pid_ > 0;
    }
    // Ends the server (as a crash or a settings change does).
    void stop() {
        if (pid_ <= 0) return;
        ::kill(-pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        // fcitx5 itself (in the same process group) may take a moment longer.
        for (int i = 0; i < 200 && ::kill(-pid_, 0) == 0; ++i) ::usleep(50 * 1000);
        pid_ = -1;
    }

  private:
    fs::path home_;
    pid_t pid_ = -1;
};

// The screen rectangle of fcitx's visible candidate window, when one shows.
std::optional<Rect> candidateWindow() {
    std::istringstream ids(xdotool({"search", "--onlyvisible", "--classname", "fcitx"}).output);
    for (std::string id; std::getline(ids, id);) {
        std::istringstream lines(xdotool({"getwindowgeometry", "--shell", id}).output);
        Rect r;
        for (std::string line; std::getline(lines, line);) {
            const auto eq = line.find('=');
            if (eq == std::string::npos) continue;
            const int v = std::atoi(line.c_str() + eq + 1);
            const std::string key = line.substr(0, eq);
            if (key == "X") r.x = v;
            if (key == "Y") r.y = v;
            if (key == "WIDTH") r.width = v;
            if (key == "HEIGHT") r.height = v;
        }
        if (r.width > 1 && r.height > 1) return r;
    }
    return std::nullopt;
}

// Whether the window's input context is the server's (only a server's takes input over the
// spot), waiting until it is as `served` says.
bool servedByServer(WindowHandle window, bool served = true) {
    return pumpUntil([&] { return imeSpot(window).has_value() == served; }, 20s);
}

// Clicks into the edit box, switches to pinyin and chooses the first candidate of `pinyin`;
// true when the box then reads `expected`.
bool typePinyin(HostedWindow& w, UiEdit& box, const std::string& pinyin,
                const std::string& expected) {
    moveTo(w.window, {60, 40});
    xdotool({"click", "1"});
    if (!pumpUntil([&] { return box.hasFocus(); })) return false;
    xdotool({"key", "ctrl+space"});
    pumpFor(500ms);
    xdotool({"type", "--delay", "120", pinyin});
    pumpFor(500ms);
    xdotool({"key", "space"});
    return pumpUntil([&] { return box.text() == expected; }, 10s);
}

TEST(InputMethodTest, PinyinCandidatesOpenAtTheCaretAndLandInTheBox) {
    Fcitx fcitx;  // ends after the window
    HostedWindow w(420, 220);
    w.host.setManualTimers(false);
    UiEdit keywords;
    ASSERT_TRUE(keywords.create(w.window, 20, 20, 300, 150, "", {.multiLine = true}));
    settle();
    ASSERT_TRUE(fcitx.start());
    ASSERT_TRUE(servedByServer(w.window)) << "the kit did not take up the server";
    moveTo(w.window, {60, 40});
    xdotool({"click", "1"});
    ASSERT_TRUE(pumpUntil([&] { return keywords.hasFocus(); }));
    // Over the spot, with the caret's foot as the spot.
    const RectF caret = keywords.caretRectInWindow();
    EXPECT_TRUE(pumpUntil([&] { return imeSpot(w.window).has_value(); }));
    EXPECT_EQ(imeSpot(w.window),
              (Point{static_cast<int>(caret.x), static_cast<int>(caret.bottom())}));

    xdotool({"key", "ctrl+space"});
    pumpFor(500ms);
    xdotool({"type", "--delay", "120", "nihao"});
    std::optional<Rect> candidates;
    ASSERT_TRUE(pumpUntil([&] { return (candidates = candidateWindow()).has_value(); }, 10s))
        << "no candidate window showed";
    const Point foot =
        clientToScreen(w.window, {static_cast<int>(caret.x), static_cast<int>(caret.bottom())});
    const int line = static_cast<int>(caret.height);
    EXPECT_NEAR(candidates->x, foot.x, line) << candidates->x << "," << candidates->y;
    EXPECT_GE(candidates->y, foot.y - 1);
    EXPECT_LE(candidates->y, foot.y + line);
    EXPECT_TRUE(keywords.text().empty()) << "nothing lands before a candidate is chosen";

    xdotool({"key", "space"});
    EXPECT_TRUE(pumpUntil([&] { return keywords.text() == "你好"; }, 5s)) << keywords.text();
}

// The server started after the window (as when it is started by hand, or starts slower than
// the program) serves it; ended and started again, it serves again, and the click that used
// the lost server's context before does no harm.
TEST(InputMethodTest, AServerThatStartsLateOrAgainIsTakenUp) {
    Fcitx fcitx;  // ends after the window
    HostedWindow w(420, 220);
    w.host.setManualTimers(false);
    UiEdit keywords;
    ASSERT_TRUE(keywords.create(w.window, 20, 20, 300, 150, "", {.multiLine = true}));
    settle();
    ASSERT_FALSE(imeSpot(w.window).has_value()) << "no server runs yet";
    ASSERT_TRUE(fcitx.start());
    ASSERT_TRUE(servedByServer(w.window)) << "the kit did not take up the late server";
    EXPECT_TRUE(typePinyin(w, keywords, "zhongwen", "中文")) << keywords.text();

    fcitx.stop();
    ASSERT_TRUE(servedByServer(w.window, false)) << "the ended server's context was kept";
    // Typing goes on without the server meanwhile.
    moveTo(w.window, {200, 120});
    xdotool({"click", "1"});
    xdotool({"type", "ab"});
    EXPECT_TRUE(pumpUntil([&] { return keywords.text() == "中文ab"; }, 5s)) << keywords.text();

    ASSERT_TRUE(fcitx.start());
    ASSERT_TRUE(servedByServer(w.window)) << "the kit did not take up the restarted server";
    EXPECT_TRUE(typePinyin(w, keywords, "shijie", "中文ab世界")) << keywords.text();
}

// A commit longer than one lookup buffer arrives whole.
TEST(InputMethodTest, ALongCommitArrivesWhole) {
    Fcitx fcitx;  // ends after the window
    HostedWindow w(420, 220);
    w.host.setManualTimers(false);
    UiEdit keywords;
    ASSERT_TRUE(keywords.create(w.window, 20, 20, 300, 150, "", {.multiLine = true}));
    settle();
    ASSERT_TRUE(fcitx.start());
    ASSERT_TRUE(servedByServer(w.window));
    ASSERT_EQ(kLongPhrase.size(), 300u);
    // "v" in pinyin opens the quick phrases, whose first match is chosen with space.
    EXPECT_TRUE(typePinyin(w, keywords, "vqmlong", kLongPhrase)) << keywords.text();
}

}  // namespace
}  // namespace qm
