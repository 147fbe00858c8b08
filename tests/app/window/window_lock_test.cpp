// The one-window lock: held while its holder lives, refused to a second taker (another open
// of the file acts as another process would), and an id published by an earlier holder is
// void for the next.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/window/window_lock.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

TEST(WindowLockTest, OneHolderAtATimeAndItsIdLastsAsLongAsItHolds) {
    const fs::path folder =
        fs::temp_directory_path() / ("quillmoor-lock-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const std::string path = (folder / "window.lock").string();

    auto first = std::make_unique<WindowLock>(path);
    ASSERT_EQ(first->take(), WindowLock::Outcome::Taken);
    WindowLock second(path);
    EXPECT_EQ(second.publishedId(), 0u) << "nothing published yet";
    first->publish(0x2a00007);
    EXPECT_EQ(second.take(), WindowLock::Outcome::HeldElsewhere);
    EXPECT_EQ(second.publishedId(), 0x2a00007u);

    first.reset();
    EXPECT_EQ(second.take(), WindowLock::Outcome::Taken);
    EXPECT_EQ(second.publishedId(), 0u) << "the old holder's id is void";

    WindowLock elsewhere((folder / "missing" / "window.lock").string());
    EXPECT_EQ(elsewhere.take(), WindowLock::Outcome::Unusable);
    fs::remove_all(folder);
}

}  // namespace
}  // namespace qm
