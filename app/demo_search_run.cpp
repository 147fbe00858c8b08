#include "app/demo_search_run.h"

#include "demo/demo_search_service.h"

namespace qm {

StatusOr<std::string> startDemoSearch(std::unique_ptr<DemoSearchService>& service) {
    service = std::make_unique<DemoSearchService>();
    if (!service->start()) {
        service.reset();
        return Status(StatusCode::NotConnected, "the demo search service could not start");
    }
    return service->baseUrl();
}

}  // namespace qm
