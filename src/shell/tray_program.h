#pragma once

#include "job/scan_job.h"
#include "job/scan_queue.h"
#include "shell/instance_request.h"

#include <memory>

namespace vestla {

class TMainForm;
class TScanService;

// The program with a screen: the service, with a person who answers in windows (TGuiScanUi),
// and the main window that shows it in the tray. The service owns the work; the window only
// points at it, and the person shows each job in the window while there is one. GUI thread
// only.
class TTrayProgram final {
public:
    // Starts the service once its window exists (see TScanService).
    explicit TTrayProgram(TJobServices Services, TScanQueue::TDevicesFactory MakeDevices = {});
    // Ends the service without a time limit, if the wiring has not, before the window goes.
    ~TTrayProgram();
    TTrayProgram(const TTrayProgram&) = delete;
    TTrayProgram& operator=(const TTrayProgram&) = delete;

    // What a later start asks (the instance channel, --action), done as the tray menu does
    // it; Show shows the status window.
    void Perform(TInstanceRequest Request);

    TScanService& Service() const { return *FService; }
    TMainForm& Form() const { return *FForm; }

private:
    std::unique_ptr<TScanService> FService;
    std::unique_ptr<TMainForm> FForm;
};

} // namespace vestla
