#pragma once

// The extension packs the program carries, and putting extensions into a profile folder.

#include <string>
#include <string_view>

#include "browser/browser_launcher.h"
#include "browser/pack_format/extension_pack_format.h"

namespace qm {

inline constexpr std::string_view kProxyPackName = "代理助手";
inline constexpr std::string_view kCanvasPackName = "canvas指纹";

// The pack of that name built into the program; empty for an unknown name.
[[nodiscard]] std::string_view extensionPack(std::string_view name);

// Writes the pack's files into `profileFolder` (each index path below it, folders created on
// the way). Returns the extension folder -- the profile folder and the first path's next three
// pieces (pack folder, extension id, version) -- or "" when the pack is invalid or a file
// could not be written. An invalid pack writes nothing.
[[nodiscard]] std::string unpackExtensionPack(std::string_view pack,
                                              const std::string& profileFolder);

// The proxy extension's settings text (compact JSON, members in the fixed order).
[[nodiscard]] std::string proxySettingsJson(const ProxyExtensionSettings& settings);

// Writes the settings into the extension folder's background.js in place of its two markers.
bool configureProxyExtension(const std::string& extensionFolder,
                             const ProxyExtensionSettings& settings);

// Replaces profileFolder/name by a copy of the folder `source` (with sub-folders). Returns
// the copy's path, or "" when the name is not a plain folder name or the copy failed.
[[nodiscard]] std::string copyExtensionFolder(const ExtensionFolder& folder,
                                              const std::string& profileFolder);

}  // namespace qm
