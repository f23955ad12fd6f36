#pragma once

#include "job/scan_job.h"
#include "job/scan_queue.h"
#include "service/scan_service.h"

#include <memory>

namespace vestla {

// The program without a screen (--headless): the service, with a person that answers at once
// in the log and on standard error (THeadlessScanUi), started. It makes no widget and needs
// no application object beyond QCoreApplication. On the thread that runs the event loop.
std::unique_ptr<TScanService> StartHeadlessService(TJobServices Services,
                                                   TScanQueue::TDevicesFactory MakeDevices = {});

} // namespace vestla
