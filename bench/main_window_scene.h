/*
 * Builds the benchmarked main-window drawing once and offers three ways to put it on a surface.
 * Scene prepares the background picture and every text layout up front, so its paint methods only
 * draw, and fullRepaint paints all layers from scratch. KitFrame renders each control once into
 * its own surface and, per frame, blends them over a cached background. ButtonUpdate repaints a
 * single button into its own surface and copies only that rectangle into the back buffer.
 * FrameTimes collects per-frame durations and turns them into median and p99 counters.
 */
#pragma once

// The main window's drawing as the benchmarks measure it: a 518 x 356 window with a
// background picture in a rounded frame, panels, a dozen Chinese labels, a list of 15 rows
// and buttons with a glow. Shared by the compose and the present benchmarks.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "platform/painter.h"
#include "platform/surface.h"
#include "platform/text_layout.h"

namespace qm::bench {

constexpr int kWidth = 518;
constexpr int kHeight = 356;
constexpr Colour kText = colourFromArgb(210, 0, 0, 0);
constexpr Colour kBorder = colourFromArgb(80, 0, 0, 0);
const Font kFont{"微软雅黑", 12};

// Per-iteration times to median and p99 counters.
class FrameTimes {
  public:
    void add(std::chrono::steady_clock::duration d) {
        samples_.push_back(std::chrono::duration<double, std::milli>(d).count());
    }
    // Sorts the samples in place and reads quantile q at index q times the sample count,
    // truncated. With 200 samples p99 reads index 198; with 4 samples the median reads index 2,
    // the upper middle. With no samples no counters are set.
    void report(benchmark::State& state) {
        if (samples_.empty()) return;
        std::sort(samples_.begin(), samples_.end());
        const auto at = [&](double q) {
            return samples_[std::min(
                samples_.size() - 1,
                static_cast<std::size_t>(q * static_cast<double>(samples_.size())))];
        };
        state.counters["median_ms"] = at(0.5);
        state.counters["p99_ms"] = at(0.99);
    }

  private:
    // Frame durations in milliseconds, in the order they were added until report sorts them.
    std::vector<double> samples_;
};

struct Label {
    RectF rect;
    TextLayout layout;
};

struct Button {
    RectF rect;
    TextLayout layout;
};

class Scene {
  public:
    // The picture is 508 x 346 and is drawn at (5, 5), so it sits 5 pixels in from each window
    // edge.
    Scene() : picture_(kWidth - 10, kHeight - 10) {
        // A soft picture standing in for the window's background image.
        Painter p(picture_);
        p.fillGradient(
            {0, 0, static_cast<float>(picture_.width()), static_cast<float>(picture_.height())},
            colourFromArgb(255, 70, 130, 180), colourFromArgb(255, 200, 220, 240),
            GradientDirection::forwardDiagonal);
        // Twelve translucent rounded blocks spread across the picture: x steps by 41 and y is i*53
        // mod 300, so block 6 sits at (246, 18).
        for (int i = 0; i < 12; ++i) {
            p.fillRoundRect(
                {static_cast<float>(i * 41), static_cast<float>((i * 53) % 300), 60, 40}, 20,
                colourFromArgb(40, 255, 255, 255));
        }
        const char* labels[] = {"关键词挖掘工具 - 今日头条相关搜索",
                                "设置关键词(一行一个)",
                                "采集层数",
                                "谷歌浏览器路径",
                                "/usr/bin/chromium",
                                "运行状态：任务完成",
                                "已采集 15 个相关词",
                                "种子词",
                                "今日头条相关词",
                                "层数",
                                "版本 0.1",
                                "提示：先打开浏览器"};
        // Two columns at x 12 and 262, six rows 20 apart from y 34; label 11 lands at (262, 134).
        for (int i = 0; i < 12; ++i) {
            const RectF r{static_cast<float>(12 + (i % 2) * 250),
                          static_cast<float>(34 + (i / 2) * 20), 240, 18};
            labels_.push_back({r, TextLayout(labels[i], kFont,
                                             {.lineAlignment = TextAlign::centre,
                                              .trimming = Trimming::ellipsisCharacter},
                                             {r.width, r.height})});
        }
        // rows_ holds three layouts per row in the order number, word, seed; paintList reads index
        // row*3 + c, so this order must match its columns.
        for (int row = 0; row < 15; ++row) {
            const std::string n = std::to_string(row + 1);
            rows_.push_back(TextLayout(n, kFont, {.lineAlignment = TextAlign::centre}, {30, 14}));
            rows_.push_back(TextLayout("相关搜索词" + n + "号 长尾关键词", kFont,
                                       {.lineAlignment = TextAlign::centre}, {150, 14}));
            rows_.push_back(
                TextLayout("种子关键词", kFont, {.lineAlignment = TextAlign::centre}, {90, 14}));
        }
        const char* buttons[] = {"开始采集", "停止采集", "打开浏览器"};
        // Buttons stack at x 380 with tops at 160, 218 and 276.
        for (int i = 0; i < 3; ++i) {
            const RectF r{static_cast<float>(380), static_cast<float>(160 + i * 58), 130, 44};
            buttons_.push_back({r, TextLayout(buttons[i], Font{"微软雅黑", 14},
                                              {.alignment = TextAlign::centre,
                                               .lineAlignment = TextAlign::centre,
                                               .hotkeyPrefix = HotkeyPrefix::show},
                                              {r.width, r.height})});
        }
    }

    // PainterSave undoes the rounded clip when it goes out of scope. Everything up to the two
    // strokes is clipped to the frame; the strokes draw a dark outer line and a light line one
    // pixel inside it.
    void paintBackground(Painter& p) const {
        p.clear();
        PainterSave saved(p);
        p.clipRoundRect({6, 6, kWidth - 12.0f, kHeight - 12.0f}, 4);
        p.fillRect({0, 0, kWidth, kHeight}, colourFromArgb(255, 130, 170, 210));
        p.drawImage(picture_, PointF{5, 5});
        p.strokeRoundRect({6, 6, kWidth - 12.0f, kHeight - 12.0f}, 7,
                          colourFromArgb(204, 0x60, 0x60, 0x60));
        p.strokeRoundRect({7, 7, kWidth - 14.0f, kHeight - 14.0f}, 6,
                          colourFromArgb(102, 255, 255, 255));
    }

    void paintPanels(Painter& p) const {
        for (const RectF r : {RectF{10, 150, 180, 190}, RectF{370, 150, 140, 190}}) {
            p.fillRoundRect(r, 6, colourFromArgb(90, 255, 255, 255));
            p.strokeRoundRect(r, 6, kBorder);
        }
    }

    void paintLabels(Painter& p) const {
        for (const auto& label : labels_) {
            label.layout.draw(p, {label.rect.x, label.rect.y}, kText);
        }
    }

    // Everything is placed relative to at, so the same code draws into the window at (14, 154) and
    // into a control surface at (0, 0). Rows start 24 below the 22-high header, 16 apart, and row
    // 3 gets a tinted band.
    void paintList(Painter& p, const RectF& at) const {
        p.fillRect(at, colourFromArgb(210, 255, 255, 255));
        p.strokeRect(at, kBorder);
        p.fillGradient({at.x, at.y, at.width, 22}, colourFromArgb(204, 255, 255, 255),
                       colourFromArgb(153, 255, 255, 255), GradientDirection::vertical);
        const float columns[] = {0, 34, 188, 280};
        for (int row = 0; row < 15; ++row) {
            const float y = at.y + 24 + static_cast<float>(row) * 16;
            if (row == 3)
                p.fillRect({at.x + 1, y, at.width - 2, 16}, colourFromArgb(102, 70, 130, 180));
            for (int c = 0; c < 3; ++c) {
                rows_[static_cast<std::size_t>(row * 3 + c)].draw(p, {at.x + 4 + columns[c], y + 1},
                                                                  kText);
            }
        }
    }

    // State 1 brightens the glow, state 2 raises the face's alpha and moves the text down and
    // right by one pixel; any other value draws the plain look. The face is the rect inflated by
    // -4, and the glow is drawn between it and the full rect.
    static void paintButton(Painter& p, const Button& b, int state) {
        const RectF r = b.rect;
        const Colour glow =
            state == 1 ? colourFromArgb(120, 255, 255, 255) : colourFromArgb(60, 255, 255, 255);
        p.drawGlow(r.inflated(-4), 3, r, 7, glow);
        const RectF face = r.inflated(-4);
        PainterSave saved(p);
        p.clipRoundRect(face, 4);
        p.fillRoundRect(face, 3, colourFromArgb(state == 2 ? 120 : 80, 255, 255, 255));
        p.fillGradient(face, colourFromArgb(100, 130, 170, 210), colourFromArgb(200, 130, 170, 210),
                       GradientDirection::vertical, 3);
        p.strokeRoundRect(face, 3, colourFromArgb(150, 40, 60, 80));
        p.strokeRoundRect(face.inflated(-1), 3, colourFromArgb(120, 255, 255, 255));
        p.drawLine({face.x + 2, face.bottom() - 2}, {face.right() - 2, face.bottom() - 2},
                   colourFromArgb(60, 255, 255, 255));
        const float shift = state == 2 ? 1.0f : 0.0f;
        b.layout.draw(p, {r.x + shift, r.y + shift}, kText);
    }

    // Order matters: each layer blends over the ones painted before it.
    void fullRepaint(Surface& target) const {
        Painter p(target);
        paintBackground(p);
        paintPanels(p);
        paintLabels(p);
        paintList(p, {14, 154, 350, 180});
        for (const auto& b : buttons_) paintButton(p, b, 0);
    }

    [[nodiscard]] const std::vector<Button>& buttons() const { return buttons_; }

  private:
    Surface picture_;
    std::vector<Label> labels_;
    std::vector<TextLayout> rows_;
    std::vector<Button> buttons_;
};

// Built on first call and shared by every benchmark, so the layout work stays out of the timed
// loops.
inline const Scene& scene() {
    static const Scene s;
    return s;
}

// Each control keeps its own surface; a frame copies the background and blends them over it.
class KitFrame {
  public:
    // The cached background holds only the background and panels; labels, list and buttons become
    // separate control surfaces blended on top.
    KitFrame() : background_(kWidth, kHeight) {
        const Scene& s = scene();
        {
            Painter p(background_);
            s.paintBackground(p);
            s.paintPanels(p);
        }
        // The labels surface starts at the window origin, so label rects need no shifting.
        add({0, 0, kWidth, 160}, [&](Painter& p) { s.paintLabels(p); });
        add({14, 154, 350, 180}, [&](Painter& p) { s.paintList(p, {0, 0, 350, 180}); });
        for (const auto& b : s.buttons()) {
            // The lambda runs inside add before the loop moves on, so capturing b by reference is
            // enough. The copy moves the button to the origin of its own surface and rebuilds its
            // layout from the same text, font, format and box.
            add(b.rect, [&](Painter& p) {
                Button local{{0, 0, b.rect.width, b.rect.height},
                             TextLayout(b.layout.text(), b.layout.font(), b.layout.format(),
                                        b.layout.box())};
                Scene::paintButton(p, local, 0);
            });
        }
    }

    // The full background copy overwrites the previous frame, then controls are blended in the
    // order they were added.
    void compose(Surface& back) const {
        back.copyRect(background_, back.bounds());
        Painter p(back);
        for (const auto& c : controls_) p.drawImage(c.pixels, PointF{c.at.x, c.at.y});
    }

  private:
    struct ControlSurface {
        Surface pixels;
        RectF at;
    };
    template <typename Paint>
    void add(RectF at, const Paint& paint) {
        // The surface size truncates the float width and height to whole pixels.
        ControlSurface c{Surface(static_cast<int>(at.width), static_cast<int>(at.height)), at};
        Painter p(c.pixels);
        paint(p);
        controls_.push_back(std::move(c));
    }

    Surface background_;
    std::vector<ControlSurface> controls_;
};

// One 130 x 44 button changing state: repainted into its own surface and composed into place.
class ButtonUpdate {
  public:
    // button_ refers to the scene's first button, which lives as long as the program. local_ is
    // the same button moved to the origin for painting into own_. This background holds no panels.
    ButtonUpdate()
        : background_(kWidth, kHeight),
          button_(scene().buttons().front()),
          local_{{0, 0, button_.rect.width, button_.rect.height},
                 TextLayout(button_.layout.text(), button_.layout.font(), button_.layout.format(),
                            button_.layout.box())},
          own_(static_cast<int>(button_.rect.width), static_cast<int>(button_.rect.height)) {
        Painter p(background_);
        scene().paintBackground(p);
    }

    // The button's rectangle in window coordinates: (380, 160, 130, 44) for the first button.
    [[nodiscard]] Rect dirty() const {
        return {static_cast<int>(button_.rect.x), static_cast<int>(button_.rect.y),
                static_cast<int>(button_.rect.width), static_cast<int>(button_.rect.height)};
    }

    // Call once before run, so that pixels outside the dirty rectangle already show the
    // background.
    void prepare(Surface& back) const { back.copyRect(background_, back.bounds()); }

    // own_ is cleared first so the previous state's translucent pixels do not remain. The
    // background is restored under the rectangle before blending, otherwise each frame would blend
    // over the last and the button would darken. The clip keeps the draw inside that rectangle.
    void run(Surface& back, int state) {
        {
            Painter p(own_);
            p.clear();
            Scene::paintButton(p, local_, state);
        }
        const Rect r = dirty();
        back.copyRect(background_, r);
        Painter p(back);
        p.clipRect(RectF(r));
        p.drawImage(own_, PointF{button_.rect.x, button_.rect.y});
    }

  private:
    Surface background_;
    // Declared before local_ and own_ because their initializers read it.
    const Button& button_;
    Button local_;
    Surface own_;
};

}  // namespace qm::bench
