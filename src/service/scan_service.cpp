/*
 * Ties the command server to the job queue and routes what either needs from a person through the
 * IScanUi. The constructor makes the queue first and then the server, which gets the queue as its
 * job and scanner directory and calls back into this object for commands and errors. Start opens
 * the port. Shutdown stops the queue before the server and then waits for the job thread. It runs
 * once, whether it is called directly or from the destructor.
 */
#include "service/scan_service.h"

#include "common/on_exit.h"
#include "common/requester.h"
#include "devices/device_timeouts.h"
#include "devices/sane_scan_devices.h"

#include <algorithm>
#include <exception>

namespace vestla {

TScanService::TScanService(TJobServices Services, std::unique_ptr<IScanUi> Ui,
                           TScanQueue::TDevicesFactory MakeDevices)
    : FServices(std::move(Services)), FUi(std::move(Ui)) {
    // An empty factory falls back to the system's scanners, with timeouts read from the
    // environment when the job thread makes them.
    if (!MakeDevices)
        MakeDevices = [] {
            return std::make_unique<TSaneScanDevices>(DeviceTimeoutsFromEnvironment());
        };
    // The queue keeps a reference to the UI, so FUi is declared before FScanQueue and is destroyed
    // after it.
    FScanQueue = std::make_unique<TScanQueue>(FServices, std::move(MakeDevices), *FUi);
    FScanServer = std::make_unique<TScanServer>(FServices.Log, FServices.Prefs->GetPort());
    // Both callbacks capture this, so the server has to be stopped or destroyed before this object
    // goes, as Shutdown does.
    FScanServer->SetOnError([this](const QString& Message, const QString& Origin) {
        ScanServerError(Message, Origin);
    });
    // On the HTTP thread that read the command; the queue answers at once.
    FScanServer->SetOnScanCommand(
        [this](const TScanCommand& Command) { return EnqueueScan(Command); });
    // The server reads jobs and scanners through the queue's raw pointer, so the queue must
    // outlive the server.
    FScanServer->SetJobDirectory(FScanQueue.get());
    FScanServer->SetScannerDirectory(FScanQueue.get());
}

TScanService::~TScanService() {
    // The maximum value means Shutdown waits for the job thread with no time limit.
    Shutdown(std::chrono::milliseconds::max());
}

void TScanService::Start() {
    try {
        FScanServer->StartServer();
    } catch (const std::exception& Error) {
        FUi->ShowMessage(TMessageKind::Error, QString::fromUtf8(Error.what()), LogTag::Scan, {});
    }
}

TEnqueueResult TScanService::EnqueueScan(const TScanCommand& Command) {
    TScanRequest Request;
    Request.Kind = TScanRequest::TKind::Command;
    Request.Url = Command.Url;
    Request.Token = Command.Token;
    Request.SessionId = Command.SessionId;
    Request.Origin = Command.Origin;
    Request.Options = Command.Options;
    // Only the queued flag and the job id are passed back to the server.
    const TEnqueued Queued = FScanQueue->Enqueue(std::move(Request));
    return {.Queued = Queued.Queued, .JobId = Queued.JobId};
}

void TScanService::ScanServerError(const QString& ErrorMessage, const QString& Origin) {
    // Errors from origins that are neither a local program nor trusted by the queue are only
    // logged, so any page sending broken commands cannot open boxes.
    if (!IsLocalProgram(Origin) && !FScanQueue->IsTrusted(Origin)) {
        FServices.Log->Warn(QStringLiteral("Error of a page not trusted, not shown: ") +
                                ErrorMessage,
                            LogTag::Server);
        return;
    }
    // ShowMessage can keep the event loop running while its box is open, so another error can
    // arrive here; it is counted and logged instead of opening a second box.
    if (FShowingServerError) {
        ++FServerErrorsNotShown;
        FServices.Log->Warn(QStringLiteral("Error not shown while another is: ") + ErrorMessage,
                            LogTag::Server);
        return;
    }
    {
        FShowingServerError = true;
        // Clears the flag even when ShowMessage throws, so later errors are not silenced for good.
        const TOnExit Shown([this] { FShowingServerError = false; });
        FUi->ShowMessage(TMessageKind::Error,
                         QStringLiteral("Eftirfarandi villa kom upp í skönnun: ") + ErrorMessage,
                         LogTag::Server, {});
    }
    // The count covers only errors that arrived while this box was open, and it is reset once
    // reported.
    if (FServerErrorsNotShown > 0) {
        FServices.Log->Warn(
            QStringLiteral("%1 more errors came while the box was open").arg(FServerErrorsNotShown),
            LogTag::Server);
        FServerErrorsNotShown = 0;
    }
}

void TScanService::StopJobs() {
    FScanQueue->BeginStop();
    // Nothing a job waits for from the person can come any more.
    FUi->Close();
}

bool TScanService::Shutdown(std::chrono::milliseconds Wait) {
    if (FShutDown)
        return true;
    // Set before anything else, so a second call, such as the destructor's after an explicit
    // Shutdown, returns at once.
    FShutDown = true;
    const auto Start = std::chrono::steady_clock::now();
    // The queue first: it answers the pages that follow a job, so the server, which waits for
    // the requests being served, is not held by one.
    StopJobs();
    FScanServer->StopServer();
    FScanServer.reset();
    const auto Spent = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - Start);
    // The time spent stopping the server comes off the budget. For example, Wait 5000 ms with 1200
    // ms spent leaves 3800 ms, and 6000 ms spent leaves 0. The maximum is passed unchanged so it
    // still means no limit.
    if (FScanQueue->Stop(Wait == std::chrono::milliseconds::max()
                             ? Wait
                             : std::max(Wait - Spent, std::chrono::milliseconds(0))))
        return true;
    FServices.Log->Error(
        QStringLiteral("The job thread did not stop within %1 ms; the program ends without it")
            .arg(Wait.count()),
        LogTag::Main);
    // The stuck thread still uses them; the process ends before anyone could free them.
    (void)FScanQueue.release();
    (void)FUi.release();
    return false;
}

} // namespace vestla
