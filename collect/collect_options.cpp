/*
 * Turns option texts into a CollectOptions and back, and reads them from the [collect] section of
 * an INI settings file. setCollectOption checks one key and value and stores it, leaving the field
 * as it was on a bad value. checkCollectOptions then checks what needs two values together, and
 * collectOptionTexts writes each option as text setCollectOption accepts. readCollectSettings
 * tracks the current section, applies each [collect] setting through setCollectOption and keeps
 * every bad line; loadCollectSettings applies the result only when no line was bad.
 */
#include "collect/collect_options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "collect/ini_text.h"
#include "collect/proxy_url.h"
#include "support/file_text.h"
#include "support/number_text.h"
#include "support/regex_object.h"

namespace qm {
namespace {

bool parseInt(std::string_view text, int low, int high, int& out) {
    // parseWholeNumber gives no value outside low..high, so the cast to int cannot overflow and
    // out is written only on success.
    const std::optional<long long> value = parseWholeNumber(text, low, high);
    if (!value) return false;
    out = static_cast<int>(*value);
    return true;
}

// One number N gives the range N to N. "A-B" splits at the first dash, so "200-800" gives 200 to
// 800, while "800-200" fails on MIN > MAX.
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
    // The local copy means out is written only when every part passed.
    out = delay;
    return true;
}

bool parseBool(std::string_view text, bool& out) {
    for (std::string_view yes : {"true", "yes", "on", "1"}) {
        // The assignment yields true, so this stores and returns success in one step.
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

bool isPattern(const std::string& pattern) {
    RegexObject regex;
    // A pattern counts as valid when execute succeeds on an empty subject; whether it matches
    // there does not matter.
    return regex.execute(pattern, "", true, false, false);
}

Status invalid(std::string text) {
    return Status(StatusCode::InvalidInput, std::move(text));
}

// "'VALUE' is not ...": the value quoted, then why it cannot be used.
Status badValue(std::string_view value, std::string_view why) {
    return invalid("'" + std::string(value) + "' " + std::string(why));
}

}  // namespace

// Each branch writes its field only after the value passed, so a refused value keeps the earlier
// one. An unknown key gets a reason without the key, which readCollectSettings adds in front.
Status setCollectOption(CollectOptions& options, std::string_view key, std::string_view value) {
    if (key == "parallel") {
        if (parseInt(value, 1, kMaxParallel, options.parallel)) return {};
        return badValue(value, "is not a number from 1 to 16");
    }
    if (key == "delay") {
        if (parseDelay(value, options.delay)) return {};
        return badValue(value,
                        "is not milliseconds (MS or MIN-MAX, each from 0 to 600000, MIN <= MAX)");
    }
    if (key == "on-block") {
        if (value != "wait" && value != "stop") return badValue(value, "is neither wait nor stop");
        options.onBlock = value == "wait" ? BlockAction::Wait : BlockAction::Stop;
        return {};
    }
    if (key == "after-block") {
        if (value != "slow" && value != "same") return badValue(value, "is neither slow nor same");
        options.slowAfterBlock = value == "slow";
        return {};
    }
    if (key == "proxy" || key == "browser-proxy") {
        if (!value.empty()) {
            // A bad proxy is reported with its password masked, so the message does not repeat it;
            // an empty value skips the parse and is stored.
            if (const StatusOr<ProxyUrl> proxy = parseProxyUrl(value); !proxy) {
                return invalid("'" + maskProxyPassword(value) + "': " + proxy.status().text());
            }
        }
        (key == "proxy" ? options.proxy : options.browserProxy) = std::string(value);
        return {};
    }
    if (key == "include" || key == "exclude") {
        if (!value.empty() && !isPattern(std::string(value))) {
            return badValue(value, "is not a valid regular expression");
        }
        (key == "include" ? options.include : options.exclude) = std::string(value);
        return {};
    }
    if (key == "min-length" || key == "max-length") {
        // Both bounds share the range 0 to 1000000, 0 meaning no limit. Their order is checked by
        // checkCollectOptions, because either key may be set first.
        if (parseInt(value, 0, 1'000'000,
                     key == "min-length" ? options.minLength : options.maxLength)) {
            return {};
        }
        return badValue(value, "is not a number of characters");
    }
    if (key == "with-parent") {
        if (parseBool(value, options.withParent)) return {};
        return badValue(value, "is not true or false");
    }
    if (key == "fetch-timeout") {
        if (parseInt(value, 1, kMaxFetchTimeoutSeconds, options.fetchTimeoutSeconds)) return {};
        return badValue(value, "is not a number of seconds from 1 to 3600");
    }
    if (key == "format") {
        const auto format = rowFormatNamed(value);
        if (!format)
            return invalid("unknown format '" + std::string(value) +
                           "' (use tsv, csv, xlsx, json, mm or opml)");
        options.format = *format;
        return {};
    }
    return invalid("unknown option");
}

Status checkCollectOptions(const CollectOptions& options) {
    // A zero on either side means no limit, so 5 and 0 pass; only two nonzero bounds, such as 8
    // and 3, are compared.
    if (options.minLength > 0 && options.maxLength > 0 && options.minLength > options.maxLength) {
        return Status(StatusCode::InvalidInput, "--min-length is greater than --max-length");
    }
    if (!options.browserProxy.empty()) {
        const StatusOr<ProxyUrl> proxy = parseProxyUrl(options.browserProxy);
        // Only a proxy that parses as SOCKS with a login is refused here; any other browser proxy
        // passes this check.
        if (proxy && proxy->isSocks() && proxy->hasLogin()) {
            // Chromium asks no login of a SOCKS proxy, so the browser would go around it.
            return Status(StatusCode::InvalidInput,
                          "--browser-proxy: Chromium cannot log in to a SOCKS5 proxy; use an "
                          "http proxy with a login, or a SOCKS5 proxy without one");
        }
    }
    return {};
}

std::vector<std::pair<std::string, std::string>> collectOptionTexts(const CollectOptions& options) {
    // The delay is always written as MIN-MAX, even when both are equal (500-500), which parseDelay
    // reads back to the same range.
    const auto& [minMs, maxMs] = options.delay;
    // Any format not named here is written as tsv.
    const char* format = options.format == RowFormat::Csv    ? "csv"
                         : options.format == RowFormat::Xlsx ? "xlsx"
                         : options.format == RowFormat::Mm   ? "mm"
                         : options.format == RowFormat::Opml ? "opml"
                         : options.format == RowFormat::Json ? "json"
                                                             : "tsv";
    return {
        {"parallel", std::to_string(options.parallel)},
        {"delay", std::to_string(minMs) + "-" + std::to_string(maxMs)},
        {"on-block", options.onBlock == BlockAction::Wait ? "wait" : "stop"},
        {"after-block", options.slowAfterBlock ? "slow" : "same"},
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

std::string collectSettingsPath() {
    std::filesystem::path base;
    // XDG_CONFIG_HOME is used only when it is an absolute path. Otherwise HOME/.config is used,
    // and with neither the path is empty, which readCollectSettings treats as no file.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
        base = xdg;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
        base = std::filesystem::path(home) / ".config";
    } else {
        return {};
    }
    return (base / "quillmoor" / "settings.ini").string();
}

CollectSettingsRead readCollectSettings(const std::string& path, CollectOptions base) {
    CollectSettingsRead read{.options = std::move(base)};
    if (path.empty()) return read;
    // errno is cleared so that ENOENT afterwards comes from this read. A missing file keeps the
    // base options with an OK status; any other read failure sets the status.
    errno = 0;
    const std::optional<std::string> text = readFileText(path);
    if (!text) {
        if (errno == ENOENT) return read;
        read.status = Status(StatusCode::InvalidInput, path + ": cannot be read");
        return read;
    }
    const IniText ini = splitIniText(*text);
    std::string section;
    for (std::size_t i = 0; i < ini.lines.size(); ++i) {
        const IniLine line = parseIniLine(ini.lines[i]);
        const int number = static_cast<int>(i + 1);
        // The section name carries over to later lines; settings before any section header have an
        // empty section and are skipped.
        if (line.kind == IniLine::Kind::Section) section = line.name;
        // Bad lines are kept wherever they stand, even outside [collect].
        if (line.kind == IniLine::Kind::Bad) {
            read.badLines.push_back({number, {}, {}, "not an INI line"});
        }
        if (line.kind != IniLine::Kind::Setting || section != "collect") continue;
        // A refused value keeps its key and text in badLines, and the reason is prefixed with the
        // key, such as "parallel: '40' is not a number from 1 to 16".
        if (const Status set = setCollectOption(read.options, line.name, line.value); !set.ok()) {
            read.badLines.push_back({number, line.name, line.value, line.name + ": " + set.text()});
        }
    }
    if (!read.badLines.empty()) {
        const CollectSettingsRead::BadLine& first = read.badLines.front();
        read.status = Status(StatusCode::InvalidInput,
                             path + " line " + std::to_string(first.line) + ": " + first.reason);
    }
    return read;
}

Status loadCollectSettings(const std::string& path, CollectOptions& options) {
    // options is copied in as the base, so on a bad file the caller's options stay untouched.
    CollectSettingsRead read = readCollectSettings(path, options);
    if (!read.status.ok()) return read.status;
    options = std::move(read.options);
    return {};
}

}  // namespace qm
