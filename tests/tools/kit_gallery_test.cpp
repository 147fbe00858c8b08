// The kit gallery on a real X server shows every control of the first kit part in each of its
// states, read back from its control tree.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "json/json.h"
#include "tests/common/xvfb_fixture.h"

namespace qm {
namespace {

// Every control of the tree, depth first.
template <typename Visit>
void forEachControl(JsonValue list, const Visit& visit) {
    // Visits each element before recursing into its children, so a parent always comes before its
    // descendants.
    for (std::size_t i = 0; i < list.size(); ++i) {
        JsonValue c = list.at(i);
        visit(c);
        forEachControl(c.findMember("children"), visit);
    }
}

TEST(KitGalleryTest, ShowsEveryControlInEveryState) {
    test::XvfbServer server;
    ASSERT_TRUE(server.start());
    // Runs the gallery for 2 seconds with a three-frame GIF, printing its control tree as JSON,
    // and allows the tool up to 60 seconds.
    const auto run =
        test::runTool({QM_BINARY_DIR "/tools/kit_gallery", "--gif",
                       QM_TEST_DATA_DIR "/images/three_frames.gif", "--describe", "--seconds", "2"},
                      std::chrono::seconds(60));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    JsonDocument tree;
    // Only the first output line is the JSON tree; anything after it is ignored.
    ASSERT_TRUE(tree.parse(run.output.substr(0, run.output.find('\n'))));

    std::set<int> buttonStates, captionStates, pictureFrames;
    std::set<bool> scrollLooks, contrastColours;
    int panels = 0, labels = 0, playing = 0, thumbless = 0;
    // Each kind number feeds the set or counter named in its case; other kinds are skipped.
    forEachControl(tree.findMember("controls"), [&](JsonValue c) {
        switch (c.findMember("kind").getInt()) {
            case 1:
                captionStates.insert(c.findMember("state").getInt());
                break;
            case 2:
                buttonStates.insert(c.findMember("state").getInt());
                break;
            case 3:
                ++labels;
                break;
            case 4:
                pictureFrames.insert(c.findMember("frames").getInt());
                if (c.findMember("playing").getBool()) ++playing;
                break;
            case 16:
                ++panels;
                break;
            case 19:
                scrollLooks.insert(c.findMember("fullLook").getBool());
                if (c.findMember("thumbLength").getInt() == 0) ++thumbless;
                break;
            default:
                break;
        }
    });
    // The button and caption states found must be exactly these, so any missing or extra state
    // fails.
    EXPECT_EQ(buttonStates, (std::set<int>{-1, 0, 1, 2, 3}));
    EXPECT_EQ(captionStates, (std::set<int>{0, 1, 2}));
    EXPECT_EQ(scrollLooks, (std::set<bool>{false, true}));
    // Exactly one scroll control has a zero thumb length.
    EXPECT_EQ(thumbless, 1);
    EXPECT_TRUE(pictureFrames.count(3)) << "the animated GIF";
    // Exactly one picture is playing.
    EXPECT_EQ(playing, 1);
    EXPECT_GE(labels, 9);
    EXPECT_EQ(panels, 4);
}

}  // namespace
}  // namespace qm
