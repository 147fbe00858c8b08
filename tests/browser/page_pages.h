#pragma once

// The pages of tests/data/pages and the pictures they show, served by the shared page server
// under /pages and /images.

#include <fstream>
#include <sstream>
#include <string>

#include "tests/browser/chromium_fixture.h"

namespace qm::test {

inline std::string readDataFile(const std::string& relative) {
    std::ifstream in(std::string(QM_TEST_DATA_DIR) + "/" + relative, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

inline PageServer& servedPages() {
    PageServer& server = sharedPageServer();
    server.serveFolder(std::string(QM_TEST_DATA_DIR) + "/pages", "/pages");
    server.setPage("/images/quadrants.png", readDataFile("images/quadrants.png"), "image/png");
    return server;
}

// Width and height from a PNG's header; 0, 0 when the bytes are not a PNG.
struct PngSize {
    uint32_t width = 0;
    uint32_t height = 0;
};
inline PngSize pngSize(const std::string& png) {
    if (png.size() < 24 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return {};
    auto be32 = [&](size_t at) {
        uint32_t v = 0;
        for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(png[at + i]);
        return v;
    };
    return {be32(16), be32(20)};
}

inline bool isJpeg(const std::string& bytes) {
    return bytes.size() > 3 && bytes.compare(0, 3, "\xff\xd8\xff") == 0;
}

}  // namespace qm::test
