#include "browser/extension_pack.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "json/json.h"

namespace qm {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kSettingsTemplate =
    R"({"pac_script_url":{"http":"","https":"","file":""},"pac_type":"file://",)"
    R"("http_host":"","http_port":"","https_host":"","https_port":"","socks_host":"",)"
    R"("socks_port":"","socks_type":"socks4","bypasslist":"","proxy_rule":"singleProxy",)"
    R"("internal":"","auth":{"enable":"","user":"","pass":""},"rules_mode":"Whitelist"})";
constexpr std::string_view kSettingsMarker = "peizhiwenben1";
constexpr std::string_view kModeMarker = "peizhiwenben2";
constexpr const char* kProxyScript = "background.js";

fs::path joinPieces(const std::string& base, const std::vector<std::string>& pieces, size_t count) {
    fs::path path(base);
    for (size_t i = 0; i < count && i < pieces.size(); ++i) path /= pieces[i];
    return path;
}

bool writeFile(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

bool readFile(const fs::path& path, std::string& bytes) {
    std::error_code error;
    const auto size = fs::file_size(path, error);
    if (error) return false;
    std::ifstream in(path, std::ios::binary);
    bytes.resize(size);
    return in && in.read(bytes.data(), static_cast<std::streamsize>(size));
}

void setText(JsonDocument& doc, std::string_view pointer, std::string_view text) {
    doc.createByPointer(pointer).setString(text, doc.allocator());
}

bool replaceFirst(std::string& text, std::string_view marker, std::string_view replacement) {
    const size_t at = text.find(marker);
    if (at == std::string::npos) return false;
    text.replace(at, marker.size(), replacement);
    return true;
}

}  // namespace

std::string unpackExtensionPack(std::string_view pack, const std::string& profileFolder) {
    if (profileFolder.empty()) return {};
    const ParsedPack parsed = parsePack(pack);
    if (!parsed.valid) return {};
    std::string extensionFolder;
    if (!parsed.entries.empty() && parsed.entries.front().pieces.size() >= 4) {
        extensionFolder = joinPieces(profileFolder, parsed.entries.front().pieces, 3).string();
    }
    for (const auto& entry : parsed.entries) {
        const fs::path target = joinPieces(profileFolder, entry.pieces, entry.pieces.size());
        std::error_code error;
        fs::create_directories(target.parent_path(), error);
        if (error || !writeFile(target, parsed.data.substr(entry.offset, entry.length))) {
            return {};
        }
    }
    return extensionFolder;
}

std::string proxySettingsJson(const ProxyExtensionSettings& settings) {
    JsonDocument doc;
    if (!doc.parse(kSettingsTemplate)) return {};
    setText(doc, "/auth/user", "");
    setText(doc, "/auth/pass", "");
    const std::string port = std::to_string(settings.port);
    switch (settings.mode) {
        case ProxyMode::Http:
            setText(doc, "/http_host", settings.host);
            setText(doc, "/http_port", port);
            break;
        case ProxyMode::Https:
            setText(doc, "/https_host", settings.host);
            setText(doc, "/https_port", port);
            break;
        case ProxyMode::Socks4:
        case ProxyMode::Socks5:
            setText(doc, "/socks_host", settings.host);
            setText(doc, "/socks_port", port);
            setText(doc, "/socks_type", proxyModeName(settings.mode));
            break;
        default:
            break;
    }
    setText(doc, "/auth/user", settings.user);
    setText(doc, "/auth/pass", settings.password);
    return doc.toString();
}

bool configureProxyExtension(const std::string& extensionFolder,
                             const ProxyExtensionSettings& settings) {
    if (extensionFolder.empty()) return false;
    const fs::path script = fs::path(extensionFolder) / kProxyScript;
    std::string text;
    if (!readFile(script, text)) return false;
    const std::string json = proxySettingsJson(settings);
    if (json.empty()) return false;
    // The settings go in as a JSON object, which is a valid script expression whatever the
    // texts hold: the serialiser escapes quotes, backslashes and control characters.
    const bool replaced = replaceFirst(text, kSettingsMarker, json) &&
                          replaceFirst(text, kModeMarker, proxyModeName(settings.mode));
    return replaced && writeFile(script, text);
}

std::string copyExtensionFolder(const ExtensionFolder& folder, const std::string& profileFolder) {
    // The name becomes one folder inside the profile; anything that could reach outside it
    // is refused before anything is deleted.
    const std::string& name = folder.name;
    if (profileFolder.empty() || name.empty() || name == "." || name == ".." ||
        name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
        folder.source.empty()) {
        return {};
    }
    std::error_code error;
    if (!fs::is_directory(folder.source, error)) return {};
    const fs::path target = fs::path(profileFolder) / name;
    fs::remove_all(target, error);
    if (error) return {};
    fs::copy(folder.source, target, fs::copy_options::recursive, error);
    if (error) return {};
    return target.string();
}

}  // namespace qm
