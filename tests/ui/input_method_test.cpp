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

class InputMethodEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        ASSERT_TRUE(xServer().start()) << "Xvfb did not start";
        char dir[] = "/tmp/qm-fcitx-XXXXXX";
        ASSERT_TRUE(::mkdtemp(dir));
        config_ = dir;
        fs::create_directories(config_ / "fcitx5");
        std::ofstream(config_ / "fcitx5" / "profile") << kProfile;
        // Only the X frontend: no other session services are there to be reached.
        fcitx_ = startProgram({"dbus-run-session", "--", "fcitx5",
                               "--disable=wayland,notificationitem,dbusfrontend,ibusfrontend"},
                              {.environment = {"XDG_CONFIG_HOME=" + config_.string()},
                               .ownProcessGroup = true,
                               .parentDeathSignal = SIGTERM});
        ASSERT_GT(fcitx_, 0);
        // The server registers itself on the root window once it serves.
        bool registered = false;
        for (int i = 0; i < 200 && !registered; ++i) {
            registered = runTool({"xprop", "-root", "XIM_SERVERS"}).output.find("@server=fcitx") !=
                         std::string::npos;
            if (!registered) ::usleep(100 * 1000);
        }
        ASSERT_TRUE(registered) << "fcitx5 did not register as an XIM server";
        ::setenv("XMODIFIERS", "@im=fcitx", 1);
        ASSERT_TRUE(initKit());
        installMessagePump();
    }
    void TearDown() override {
        closeThreadDisplay();
        if (fcitx_ > 0) {
            ::kill(-fcitx_, SIGTERM);
            ::waitpid(fcitx_, nullptr, 0);
        }
        xServer().stop();
        std::error_code ignored;
        fs::remove_all(config_, ignored);
    }

  private:
    pid_t fcitx_ = -1;
    fs::path config_;
};
const auto* const environment = ::testing::AddGlobalTestEnvironment(new InputMethodEnvironment);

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

TEST(InputMethodTest, PinyinCandidatesOpenAtTheCaretAndLandInTheBox) {
    HostedWindow w(420, 220);
    w.host.setManualTimers(false);
    UiEdit keywords;
    ASSERT_TRUE(keywords.create(w.window, 20, 20, 300, 150, "", {.multiLine = true}));
    settle();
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

}  // namespace
}  // namespace qm
