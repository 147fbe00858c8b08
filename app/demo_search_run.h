#pragma once

// The built-in demo search service as both front ends start it for a run (`--demo`). It lives
// on the app side: the collection engine knows search bases, not the demo service.

#include <memory>
#include <string>

#include "support/status.h"

namespace qm {

class DemoSearchService;

// Starts the built-in demo search service into `service`; its base address.
[[nodiscard]] StatusOr<std::string> startDemoSearch(std::unique_ptr<DemoSearchService>& service);

// The search base a run asks, as both front ends pick it: the demo service's (started into
// `service`) when `demo`, else `given`, else the default service; normalized. NotConnected
// when the demo service cannot start, InvalidInput for a base that is no search base.
[[nodiscard]] StatusOr<std::string> runSearchBase(const std::string& given, bool demo,
                                                  std::unique_ptr<DemoSearchService>& service);

}  // namespace qm
