#include "app/window/notice.h"

#include <array>
#include <cstddef>
#include <filesystem>

#include "support/program_paths.h"

namespace qm {
namespace {

// A text kept as its bytes XOR a running key: unreadable in the binary, reversed by the same
// operation. Only the source holds the plain text.
template <std::size_t N>
struct SealedText {
    std::array<unsigned char, N - 1> bytes{};
    static constexpr unsigned char key(std::size_t i) {
        return static_cast<unsigned char>(0x5Bu + 31u * i);
    }
    consteval explicit SealedText(const char (&text)[N]) {
        for (std::size_t i = 0; i + 1 < N; ++i) {
            bytes[i] = static_cast<unsigned char>(static_cast<unsigned char>(text[i]) ^ key(i));
        }
    }
    [[nodiscard]] std::string open() const {
        std::string text(bytes.size(), '\0');
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            text[i] = static_cast<char>(bytes[i] ^ key(i));
        }
        return text;
    }
};

constexpr SealedText kNotice("title[Quillmoor 今日头条相关词采集]QQ[]WW[]");
// Set by a distributor; empty ones open the help page.
constexpr SealedText kChatAddress("");
constexpr SealedText kShopChatAddress("");
constexpr SealedText kSiteAddress("");

}  // namespace

std::string noticeText() {
    return kNotice.open();
}

std::string noticeTitle(const std::string& notice) {
    static constexpr std::string_view kOpen = "title[";
    const std::size_t open = notice.find(kOpen);
    if (open == std::string::npos) return {};
    const std::size_t start = open + kOpen.size();
    const std::size_t close = notice.find(']', start);
    if (close == std::string::npos) return {};
    return notice.substr(start, close - start);
}

std::string contactAddress(Contact contact) {
    switch (contact) {
        case Contact::Chat:
            return kChatAddress.open();
        case Contact::ShopChat:
            return kShopChatAddress.open();
        case Contact::Site:
            return kSiteAddress.open();
    }
    return {};
}

std::string findHelpPage(const std::string& programFolder, const std::string& sourceFolder) {
    namespace fs = std::filesystem;
    // The page installed with the program first; the source tree's serves a build tree.
    const fs::path candidates[] = {
        fs::path(programFolder).parent_path() / "share/doc/quillmoor/help.html",
        fs::path(sourceFolder) / "docs/help.html",
    };
    std::error_code error;
    for (const fs::path& path : candidates) {
        if (fs::is_regular_file(path, error)) return path.string();
    }
    return {};
}

std::string helpPagePath() {
    return findHelpPage(programFolder(), QM_APP_SOURCE_DIR);
}

}  // namespace qm
