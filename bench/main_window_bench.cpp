// Figures of the main window (prints one JSON object; bench/README.md):
//   first_frame  from exec of `quillmoor` to the first frame of its window on the screen (a
//                column of the window's area leaves the empty screen's black), over N starts
//   first_frame_2x  the same at QM_SCALE=2, and its median's ratio to the 1x one
//   idle_pss     proportional set size of the idle window (smaps_rollup, 2 s after the start)
//   run          the UI thread during a run of 10,000 rows or more through the window (the
//                window's own run path: its view, its journal, the 10 ms after each row), its
//                pages from the demo word graph without a browser: each message's handling
//                time (median, 99th percentile, longest), the frames the UI thread can fall
//                behind by
//   main_window_bench [--starts N] [--rows N (0: no run)] [--a11y]
// Starts its own Xvfb with openbox (the window's show animation and activation need one).
// With --a11y it also starts a private session bus with the accessibility bus, measures the
// starts again with the bridge on (QM_A11Y=1: first_frame_a11y, idle_pss_a11y), and makes the
// run with the bridge on and a reader attached (a python3-pyatspi script that, for every row
// the result table announces, reads the row count and the new row's cells, as a screen reader
// announcing progress would). The run then also reports the latency of a probe message posted
// every 20 ms from another thread (probe_p99_ms): how long input waits for the UI thread.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/window/main_window.h"
#include "bench/sample_figures.h"
#include "collect/keyword_collector.h"
#include "collect/run_journal.h"
#include "demo/word_graph.h"
#include "platform/accessibility.h"
#include "platform/surface.h"
#include "platform/window.h"
#include "support/message_pump.h"
#include "tests/common/accessibility_bus.h"
#include "tests/common/programs.h"
#include "tests/common/xvfb_fixture.h"
#include "ui/kit.h"

namespace qm::bench {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSeeds[] = {"手机", "电脑", "耳机", "相机", "汽车", "旅游", "美食",
                                  "健身", "英语", "装修", "宠物", "游戏", "电影", "音乐",
                                  "股票", "基金", "房价", "考研", "减肥", "护肤"};

// ---- start-up and memory of the real program ----

// A column through the middle of the window's place, which the show animation's first frame
// already covers in part (the bench itself runs at 1x: screen pixels).
bool windowAreaDrawn(int scale) {
    const Surface column = grabScreen({(50 + 259) * scale, 50 * scale, 1, 356});
    if (column.empty()) return false;
    for (int y = 0; y < column.height(); ++y) {
        if ((column.pixel(0, y) & 0xFFFFFFu) != 0) return true;
    }
    return false;
}

long pssKb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("Pss:", 0) == 0) return std::atol(line.c_str() + 4);
    }
    return -1;
}

// Exec to first frame of `starts` starts at a scale, with the idle PSS of each.
void measureStarts(int starts, int scale, std::vector<double>& firstFrame, std::vector<double>& pss,
                   const std::vector<std::string>& environment = {}) {
    const std::string program = std::string(QM_BINARY_DIR) + "/app/quillmoor";
    for (int i = 0; i < starts; ++i) {
        const auto cleared = Clock::now() + std::chrono::seconds(10);
        while (windowAreaDrawn(scale) && Clock::now() < cleared) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        const auto start = Clock::now();
        std::vector<std::string> variables = environment;
        variables.push_back("QM_SCALE=" + std::to_string(scale));
        const pid_t pid = qm::test::startProgram({program}, {.output = qm::test::kInheritStream,
                                                             .errors = qm::test::kInheritStream,
                                                             .environment = variables});
        if (pid < 0) break;
        const auto deadline = start + std::chrono::seconds(20);
        while (!windowAreaDrawn(scale) && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (Clock::now() < deadline) firstFrame.push_back(ms(Clock::now() - start));
        std::this_thread::sleep_for(std::chrono::seconds(2));
        pss.push_back(static_cast<double>(pssKb(pid)) / 1024.0);
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
}

void startFigures(int starts, std::string& out) {
    std::vector<double> firstFrame;
    std::vector<double> pss;
    measureStarts(starts, 1, firstFrame, pss);
    std::vector<double> firstFrame2x;
    std::vector<double> pss2x;
    measureStarts(starts, 2, firstFrame2x, pss2x);
    char line[768];
    std::snprintf(line, sizeof line,
                  "\"first_frame\": {\"starts\": %zu, \"median_ms\": %.1f, \"min_ms\": %.1f, "
                  "\"max_ms\": %.1f}, \"first_frame_2x\": {\"starts\": %zu, \"median_ms\": %.1f, "
                  "\"ratio_to_1x\": %.2f, \"idle_pss_mb\": %.1f}, \"idle_pss\": {\"median_mb\": "
                  "%.1f, \"max_mb\": %.1f}",
                  firstFrame.size(), quantile(firstFrame, 0.5), quantile(firstFrame, 0),
                  quantile(firstFrame, 1), firstFrame2x.size(), quantile(firstFrame2x, 0.5),
                  quantile(firstFrame2x, 0.5) / std::max(quantile(firstFrame, 0.5), 0.001),
                  quantile(pss2x, 0.5), quantile(pss, 0.5), quantile(pss, 1));
    out += line;
}

// The starts again with the bridge on; the figures off come from startFigures.
void accessibleStartFigures(int starts, std::string& out) {
    std::vector<double> firstFrame;
    std::vector<double> pss;
    measureStarts(starts, 1, firstFrame, pss, {"QM_A11Y=1"});
    char line[256];
    std::snprintf(line, sizeof line,
                  "\"first_frame_a11y\": {\"starts\": %zu, \"median_ms\": %.1f, \"max_ms\": "
                  "%.1f}, \"idle_pss_a11y\": {\"median_mb\": %.1f, \"max_mb\": %.1f}",
                  firstFrame.size(), quantile(firstFrame, 0.5), quantile(firstFrame, 1),
                  quantile(pss, 0.5), quantile(pss, 1));
    out += line;
}

// The reader of the run: every row the table announces is read back (the count and the new
// row's cells) while the run goes on; it ends 3 s after the events stop, saying how many.
constexpr const char* kRowReader = R"(
app = application()
table = None
if app is not None:
    for _, acc in walk(app):
        if acc.getRoleName() == 'table':
            table = acc
            break
if table is None:
    say('no table')
    sys.exit(1)
counted = [0]
last = [time.time()]
def on_rows(event):
    t = table.queryTable()
    rows = t.nRows
    if rows > 0:
        for column in range(t.nColumns):
            cell = t.getAccessibleAt(rows - 1, column)
            _ = cell.name if cell is not None else ''
    counted[0] += 1
    last[0] = time.time()
def quiet():
    if counted[0] > 0 and time.time() - last[0] > 3:
        loop.quit()
    return True
pyatspi.Registry.registerEventListener(on_rows, 'object:row-inserted', 'object:children-changed')
loop = GLib.MainLoop()
GLib.timeout_add(500, quiet)
GLib.timeout_add(int(float(args[0]) * 1000), loop.quit)
say('ready')
loop.run()
say('events', counted[0])
)";

// ---- the UI thread during a run ----

class GraphBackend final : public CollectorBackend {
  public:
    explicit GraphBackend(int words) : words_(words) {}
    bool refreshPageTargets() override { return true; }
    std::string cookieHeader() override { return {}; }
    RelatedPage fetchRelated(const std::string& word, const std::string&, RegexObject&) override {
        return {word_graph::relatedWords(word, words_), false, {}};
    }

  private:
    int words_;
};

class CountingView final : public RunEvents {
  public:
    void rowListed(const std::vector<std::string>&) override { ++rows; }
    int rows = 0;
};

// The fewest related words per page for which three layers of the seeds list `rows` rows.
int wordsPerPageFor(const std::string& seeds, int rows) {
    for (int words = 8; words < 200; words += 4) {
        CountingView view;
        GraphBackend backend(words);
        CollectOptions options;
        options.pauseAfterRow = false;
        KeywordCollector collector(view, backend, runPlanOf(seeds, "3"), options);
        (void)collector.run();
        if (view.rows >= rows) return words;
    }
    return 200;
}

// Posts a probe to the window every 20 ms; the loop measures how long each waited.
inline constexpr MessageId kProbe = kMsgUser + 77;

class Prober {
  public:
    explicit Prober(WindowHandle window)
        : thread_([this, window] {
              while (!stop_) {
                  const auto sent = Clock::now().time_since_epoch().count();
                  (void)postMessage(window, kProbe, 0, static_cast<LParam>(sent));
                  std::this_thread::sleep_for(std::chrono::milliseconds(20));
              }
          }) {}
    ~Prober() {
        stop_ = true;
        thread_.join();
    }
    Prober(const Prober&) = delete;
    Prober& operator=(const Prober&) = delete;

  private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

void runFigures(int rows, bool withReader, std::string& out) {
    std::string seeds;
    for (const char* seed : kSeeds) seeds += std::string(seeds.empty() ? "" : "\r\n") + seed;
    const int words = wordsPerPageFor(seeds, rows);
    const fs::path state = fs::temp_directory_path() / "main_window_bench.state";

    MainWindow window;
    window.setCloseAction([] {});
    window.setStatePath(state.string());
    window.setBackendMaker([words] { return std::make_unique<GraphBackend>(words); });
    if (!window.open(seeds).ok()) return;
    window.layerCombo().setSelectedIndex(3);
    waitPumping([] { return false; }, std::chrono::milliseconds(500));

    std::set<fs::path> before;
    std::error_code error;
    for (const auto& e : fs::directory_iterator(runsFolder(), error)) before.insert(e.path());

    std::unique_ptr<qm::test::AtSpiReader> reader;
    if (withReader) {
        reader = std::make_unique<qm::test::AtSpiReader>(
            kRowReader, std::vector<std::string>{"900"}, std::chrono::seconds(960));
        if (reader->nextLine(std::chrono::seconds(30)) != "ready") {
            std::fputs("main_window_bench: the reader found no result table\n", stderr);
            return;
        }
    }

    // Each message's handling, the look for it included (GLib's sources are dispatched there
    // while the bridge runs).
    std::vector<double> messages;
    std::vector<double> probes;
    const auto start = Clock::now();
    window.onStartClicked();
    const auto deadline = start + std::chrono::minutes(15);
    {
        Prober prober(window.window());
        while (window.statusLabel().text() != KeywordCollector::kDoneStatus &&
               Clock::now() < deadline) {
            const auto begin = Clock::now();
            Message m;
            if (!peekMessage(m)) {
                (void)waitMessage(std::chrono::milliseconds(5));
                continue;
            }
            if (m.message == kProbe) {
                probes.push_back(ms(Clock::now().time_since_epoch() -
                                    Clock::duration(static_cast<Clock::rep>(m.lParam))));
                continue;
            }
            dispatchMessage(m);
            messages.push_back(ms(Clock::now() - begin));
        }
    }
    const double seconds = ms(Clock::now() - start) / 1000;
    int events = -1;
    if (reader) {
        for (const std::string& said : reader->remainingLines(std::chrono::seconds(60))) {
            if (said.starts_with("events\t")) events = std::atoi(said.c_str() + 7);
            if (said.starts_with("Traceback"))
                std::fputs("main_window_bench: the reader failed\n", stderr);
        }
    }
    char line[640];
    std::snprintf(line, sizeof line,
                  "\"run%s\": {\"rows\": %d, \"words_per_page\": %d, \"run_s\": %.1f, "
                  "\"messages\": %zu, \"median_ms\": %.3f, \"p99_ms\": %.3f, \"max_ms\": %.3f, "
                  "\"probes\": %zu, \"probe_p99_ms\": %.3f, \"probe_max_ms\": %.3f, "
                  "\"reader_events\": %d}",
                  withReader ? "_a11y_reader" : "", window.resultList().rowCount(), words, seconds,
                  messages.size(), quantile(messages, 0.5), quantile(messages, 0.99),
                  quantile(messages, 1), probes.size(), quantile(probes, 0.99), quantile(probes, 1),
                  events);
    out += line;
    for (const auto& e : fs::directory_iterator(runsFolder(), error)) {
        if (!before.contains(e.path())) fs::remove(e.path(), error);
    }
    fs::remove(state, error);
}

}  // namespace
}  // namespace qm::bench

int main(int argc, char** argv) {
    int starts = 11;
    int rows = 10000;
    bool accessible = false;
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (name == "--a11y") accessible = true;
        if (i + 1 >= argc) continue;
        if (name == "--starts") starts = std::max(1, std::atoi(argv[++i]));
        if (name == "--rows") rows = std::max(0, std::atoi(argv[++i]));
    }
    // The run reads the user's collection settings: none here.
    const auto config = std::filesystem::temp_directory_path() / "main_window_bench_config";
    std::filesystem::create_directories(config);
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    ::unsetenv("QM_TEST_DISPLAY");
    ::unsetenv("QM_SCALE");  // the bench reads the screen in pixels
    qm::test::XvfbServer server;
    if (!server.start() || !server.startWindowManager()) {
        std::fputs("main_window_bench: Xvfb or openbox did not start\n", stderr);
        return 1;
    }
    // The accessibility bus lives as long as the bench; the programs it starts inherit it.
    qm::test::AccessibilityBus bus;
    if (accessible && !bus.start()) return 1;
    if (!qm::initKit()) return 1;
    qm::installMessagePump();
    std::string out = "{";
    qm::bench::startFigures(starts, out);
    out += ", ";
    if (accessible) {
        qm::bench::accessibleStartFigures(starts, out);
        out += ", ";
        ::setenv("QM_A11Y", "1", 1);
        qm::startAccessibilityWhenWanted();
        qm::waitPumping([] { return qm::accessibilityActive(); }, std::chrono::seconds(20));
        if (!qm::accessibilityActive()) {
            std::fputs("main_window_bench: the accessibility bridge did not start\n", stderr);
            return 1;
        }
    }
    if (rows > 0) {
        qm::bench::runFigures(rows, accessible, out);
    } else if (out.ends_with(", ")) {
        out.resize(out.size() - 2);
    }
    out += "}\n";
    std::fputs(out.c_str(), stdout);
    std::fflush(stdout);
    // The window's threads and the kit stay as they are: the process ends here.
    ::_exit(0);
}
