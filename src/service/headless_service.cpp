/*
 * Builds the service with a THeadlessScanUi that writes to the service's own log, starts its
 * command server and returns the service already running.
 */
#include "service/headless_service.h"

#include "service/headless_scan_ui.h"

namespace vestla {

std::unique_ptr<TScanService> StartHeadlessService(TJobServices Services,
                                                   TScanQueue::TDevicesFactory MakeDevices) {
    auto Ui = std::make_unique<THeadlessScanUi>(Services.Log);
    auto Service =
        std::make_unique<TScanService>(std::move(Services), std::move(Ui), std::move(MakeDevices));
    Service->Start();
    return Service;
}

} // namespace vestla
