#pragma once

// The commands that apply a stored session setting to a target. The operations that store a
// setting send the same command to the page (empty sessionId); the dispatcher re-applies the
// stored settings to every session attached later.

#include <string>
#include <string_view>
#include <vector>

#include "browser/session_tables.h"

namespace qm {

// The command of a setting of kinds 3 to 9 ("sessionId" after "method" when given); empty
// for kinds 1, 2 and 10, which are not applied this way.
[[nodiscard]] std::string settingCommand(const SessionSetting& setting, std::string_view sessionId);

// "Network.setRequestInterception" with one pattern per rule, in order.
[[nodiscard]] std::string interceptionCommand(const std::vector<InterceptionRuleSetting>& rules,
                                              std::string_view sessionId);

}  // namespace qm
