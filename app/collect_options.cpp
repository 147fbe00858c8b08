/*
 * Reads, checks and writes back the collection options. setCollectOption checks one key and value
 * and stores it in a CollectOptions. loadCollectSettings runs each entry of a settings file's
 * collect section through setCollectOption with inih. It works on a copy that is kept only when
 * the whole file is accepted. checkCollectOptions then tests rules that span several fields, and
 * collectOptionTexts turns the options back into the key names and value forms that
 * setCollectOption reads.
 */
#include "app/collect_options.h"

#include <ini.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "app/proxy_url.h"
#include "support/regex_object.h"

namespace qm {
namespace {

// Accepts only a whole decimal text within [low, high]. from_chars skips no spaces and takes no
// plus sign, so " 5", "+5" and "5x" fail, as does a value past int's range. `out` is written only
// on success, so a rejected value leaves the previous option in place.
bool parseInt(std::string_view text, int low, int high, int& out) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return false;
    if (value < low || value > high) return false;
    out = value;
    return true;
}

// One number sets both ends, e.g. "250" gives 250 to 250, and "100-500" gives 100 to 500. A
// reversed range such as "500-100" fails, and so does "-5", whose left part is empty. On failure
// `out` is untouched.
bool parseDelay(std::string_view text, DelayRange& out) {
    const std::size_t dash = text.find('-');
    DelayRange delay;
    if (dash == std::string_view::npos) {
        if (!parseInt(text, 0, kMaxDelayMs, delay.minMs)) return false;
        delay.maxMs = delay.minMs;
    } else if (!parseInt(text.substr(0, dash), 0, kMaxDelayMs, delay.minMs) ||
               !parseInt(text.substr(dash + 1), 0, kMaxDelayMs, delay.maxMs) ||
               delay.minMs > delay.maxMs) {
        return false;
    }
    out = delay;
    return true;
}

// The match is case-sensitive, so "Yes" and "TRUE" are rejected.
bool parseBool(std::string_view text, bool& out) {
    for (std::string_view yes : {"true", "yes", "on", "1"}) {
        if (text == yes) return out = true;
    }
    for (std::string_view no : {"false", "no", "off", "0"}) {
        if (text == no) {
            out = false;
            return true;
        }
    }
    return false;
}

// Reports whether RegexObject's execute succeeds with this pattern against an empty subject.
bool isPattern(const std::string& pattern) {
    RegexObject regex;
    return regex.execute(pattern, "", true, false, false);
}

// Carries the options being filled, and the first failure's text, through inih's untyped user
// pointer.
struct SettingsReader {
    CollectOptions* options;
    std::string error;  // the first bad line's reason
};

// Entries outside the collect section are skipped and count as accepted, including any before the
// first section header. Returning 0 marks the line as bad. Only the first reason is kept, so that
// it pairs with the line number that loadCollectSettings prints.
int onSetting(void* user, const char* section, const char* name, const char* value) {
    auto* reader = static_cast<SettingsReader*>(user);
    if (std::string_view(section) != "collect") return 1;
    std::string reason;
    if (setCollectOption(*reader->options, name, value, reason)) return 1;
    if (reader->error.empty()) reader->error = std::string(name) + ": " + reason;
    return 0;  // inih reports the first such line's number
}

}  // namespace

// On failure `error` gets a reason that quotes the value, false is returned, and the option keeps
// its old value. An empty proxy, browser-proxy, include or exclude value is accepted and clears
// that option.
bool setCollectOption(CollectOptions& options, std::string_view key, std::string_view value,
                      std::string& error) {
    if (key == "parallel") {
        if (parseInt(value, 1, kMaxParallel, options.parallel)) return true;
        error = "'" + std::string(value) + "' is not a number from 1 to 16";
    } else if (key == "delay") {
        if (parseDelay(value, options.delay)) return true;
        error = "'" + std::string(value) +
                "' is not milliseconds (MS or MIN-MAX, each from 0 to 600000, MIN <= MAX)";
    } else if (key == "on-block") {
        if (value == "wait" || value == "stop") {
            options.onBlock = value == "wait" ? BlockAction::Wait : BlockAction::Stop;
            return true;
        }
        error = "'" + std::string(value) + "' is neither wait nor stop";
    } else if (key == "proxy" || key == "browser-proxy") {
        if (!value.empty() && !parseProxyUrl(value, error)) {
            // The proxy text is quoted with its password masked, so the message does not echo it.
            error = "'" + maskProxyPassword(value) + "': " + error;
            return false;
        }
        (key == "proxy" ? options.proxy : options.browserProxy) = std::string(value);
        return true;
    } else if (key == "include" || key == "exclude") {
        if (value.empty() || isPattern(std::string(value))) {
            (key == "include" ? options.include : options.exclude) = std::string(value);
            return true;
        }
        error = "'" + std::string(value) + "' is not a valid regular expression";
    } else if (key == "min-length" || key == "max-length") {
        // Both limits share the range 0 to 1,000,000, and checkCollectOptions treats 0 as no
        // limit.
        if (parseInt(value, 0, 1'000'000,
                     key == "min-length" ? options.minLength : options.maxLength)) {
            return true;
        }
        error = "'" + std::string(value) + "' is not a number of characters";
    } else if (key == "with-parent") {
        if (parseBool(value, options.withParent)) return true;
        error = "'" + std::string(value) + "' is not true or false";
    } else if (key == "fetch-timeout") {
        if (parseInt(value, 1, kMaxFetchTimeoutSeconds, options.fetchTimeoutSeconds)) return true;
        error = "'" + std::string(value) + "' is not a number of seconds from 1 to 3600";
    } else if (key == "format") {
        if (const auto format = rowFormatNamed(value)) {
            options.format = *format;
            return true;
        }
        error = "unknown format '" + std::string(value) + "' (use tsv, csv or xlsx)";
    } else {
        error = "unknown option";
    }
    return false;
}

// A limit of 0 takes no part in the comparison: min 10 with max 0 passes, while min 10 with max 5
// fails. A browser proxy that does not parse passes this check.
bool checkCollectOptions(const CollectOptions& options, std::string& error) {
    if (options.minLength > 0 && options.maxLength > 0 && options.minLength > options.maxLength) {
        error = "--min-length is greater than --max-length";
        return false;
    }
    if (!options.browserProxy.empty()) {
        std::string reason;
        const auto proxy = parseProxyUrl(options.browserProxy, reason);
        if (proxy && proxy->isSocks() && proxy->hasLogin()) {
            // Chromium asks no login of a SOCKS proxy, so the browser would go around it.
            error =
                "--browser-proxy: Chromium cannot log in to a SOCKS5 proxy; use an http "
                "proxy with a login, or a SOCKS5 proxy without one";
            return false;
        }
    }
    return true;
}

// The keys match setCollectOption's keys, so each pair can be read back. Delay is always written
// as MIN-MAX: 250 gives "250-250", which parseDelay turns back into the same range. Any format
// other than Csv or Xlsx is written as tsv.
std::vector<std::pair<std::string, std::string>> collectOptionTexts(const CollectOptions& options) {
    const auto& [minMs, maxMs] = options.delay;
    const char* format = options.format == RowFormat::Csv    ? "csv"
                         : options.format == RowFormat::Xlsx ? "xlsx"
                                                             : "tsv";
    return {
        {"parallel", std::to_string(options.parallel)},
        {"delay", std::to_string(minMs) + "-" + std::to_string(maxMs)},
        {"on-block", options.onBlock == BlockAction::Wait ? "wait" : "stop"},
        {"proxy", options.proxy},
        {"browser-proxy", options.browserProxy},
        {"include", options.include},
        {"exclude", options.exclude},
        {"min-length", std::to_string(options.minLength)},
        {"max-length", std::to_string(options.maxLength)},
        {"with-parent", options.withParent ? "true" : "false"},
        {"format", format},
        {"fetch-timeout", std::to_string(options.fetchTimeoutSeconds)},
    };
}

// XDG_CONFIG_HOME counts only when it starts with '/', e.g. /cfg gives
// /cfg/quillmoor/settings.ini. Otherwise HOME/.config is the base. With neither, the result is
// empty, which loadCollectSettings treats as no file.
std::string collectSettingsPath() {
    std::filesystem::path base;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
        base = xdg;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
        base = std::filesystem::path(home) / ".config";
    } else {
        return {};
    }
    return (base / "quillmoor" / "settings.ini").string();
}

// A missing file or an empty path leaves `options` as it was and counts as success.
bool loadCollectSettings(const std::string& path, CollectOptions& options, std::string& error) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                         &std::fclose);
    if (!file) {
        if (errno == ENOENT || path.empty()) return true;
        error = path + ": cannot be read";
        return false;
    }
    // Entries are applied to a copy of the current values, so a bad line halfway through cannot
    // leave half the file applied.
    CollectOptions loaded = options;
    SettingsReader reader{&loaded, {}};
    const int line = ini_parse_file(file.get(), onSetting, &reader);
    if (line != 0) {
        // An empty reader.error means the line failed inih's own parsing rather than an option
        // check.
        error = path + " line " + std::to_string(line) + ": " +
                (reader.error.empty() ? std::string("not an INI line") : reader.error);
        return false;
    }
    options = loaded;
    return true;
}

}  // namespace qm
