/*
 * Picks the search base for a run. The demo service's address wins when demo is set; otherwise the
 * given base is used, or the default when it is empty. The result is then normalized.
 */
#include "app/demo_search_run.h"

#include "collect/search_extraction.h"
#include "demo/demo_search_service.h"

namespace qm {

StatusOr<std::string> startDemoSearch(std::unique_ptr<DemoSearchService>& service) {
    service = std::make_unique<DemoSearchService>();
    // On a failed start the pointer is reset, so the caller never keeps a service that is not
    // running.
    if (!service->start()) {
        service.reset();
        return Status(StatusCode::NotConnected, "the demo search service could not start");
    }
    return service->baseUrl();
}

StatusOr<std::string> runSearchBase(const std::string& given, bool demo,
                                    std::unique_ptr<DemoSearchService>& service) {
    std::string base = given.empty() ? std::string(kDefaultSearchBase) : given;
    if (demo) {
        StatusOr<std::string> started = startDemoSearch(service);
        if (!started) return started.status();
        base = std::move(*started);
    }
    std::optional<std::string> normalized = normalizedSearchBase(base);
    if (!normalized) return Status(StatusCode::InvalidInput, "invalid search base '" + base + "'");
    return std::move(*normalized);
}

}  // namespace qm
