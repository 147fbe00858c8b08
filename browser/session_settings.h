#pragma once

// The commands that apply a stored session setting to a target. The operations that store a
// setting send the same command to the page (empty sessionId); the dispatcher re-applies the
// stored settings to every session attached later.

#include <string>
#include <string_view>
#include <vector>

#include "browser/session_tables.h"

namespace qm {

class CommandWriter;

// The command of a setting of kinds 3 to 10 ("sessionId" after "method" when given); empty
// for kinds 1 and 2, which are not applied this way.
[[nodiscard]] std::string settingCommand(const SessionSetting& setting, std::string_view sessionId);
// Writes "method" (then "sessionId" when given) and "params" of that command; false, with
// nothing written, for kinds 1 and 2.
bool writeSetting(CommandWriter& w, const SessionSetting& setting, std::string_view sessionId = {});

// The interception rules as "Fetch.enable" with one pattern per rule, in order, or
// "Fetch.disable" when there is none ("sessionId" after "method" when given).
[[nodiscard]] std::string interceptionCommand(const std::vector<InterceptionRuleSetting>& rules,
                                              std::string_view sessionId);
void writeInterception(CommandWriter& w, const std::vector<InterceptionRuleSetting>& rules,
                       std::string_view sessionId = {});

// "Debugger.setBreakpointByUrl" with every argument of the record ("sessionId" after
// "method" when given).
void writeBreakpoint(CommandWriter& w, const BreakpointRecord& breakpoint,
                     std::string_view sessionId = {});

// "Network.setExtraHTTPHeaders" with the headers as one object ("sessionId" after "method"
// when given).
void writeExtraHeaders(CommandWriter& w, const std::vector<StoredHeader>& headers,
                       std::string_view sessionId = {});

// "Debugger.setBreakpointsActive" ("sessionId" after "method" when given).
void writeBreakpointsActive(CommandWriter& w, bool active, std::string_view sessionId = {});

// Every stored setting of a connection as the commands that give it to one target (the page
// when sessionId is empty), in the order they must arrive: the Network domain and what needs
// it (the cache, the extra headers), the interception rules, the device overrides (the first of
// each kind), the debugger, the breakpoints and their inactive switch. Page scripts are not among
// them: each session's copy is recorded apart.
[[nodiscard]] std::vector<std::string> storedSettingCommands(int32_t connectionKey,
                                                             std::string_view sessionId);

}  // namespace qm
