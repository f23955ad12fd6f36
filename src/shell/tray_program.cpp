/*
 * Wires a scan service, its windowed user interface and the main form, then starts the service.
 * Later instance requests go to the form's menu handlers, and on destruction the service is
 * stopped before the form is freed.
 */
#include "shell/tray_program.h"

#include "service/scan_service.h"
#include "shell/gui_scan_ui.h"
#include "shell/main_form.h"

namespace vestla {

TTrayProgram::TTrayProgram(TJobServices Services, TScanQueue::TDevicesFactory MakeDevices) {
    auto Ui = std::make_unique<TGuiScanUi>(Services.Log);
    // Taken before the move below, which hands ownership of the UI to the service.
    TGuiScanUi& Person = *Ui;
    FService =
        std::make_unique<TScanService>(std::move(Services), std::move(Ui), std::move(MakeDevices));
    FForm = std::make_unique<TMainForm>(*FService);
    Person.SetStatusWindow(FForm.get());
    FService->Start();
}

void TTrayProgram::Perform(TInstanceRequest Request) {
    switch (Request) {
    case TInstanceRequest::Show:
        FForm->ShowStatusWindow();
        return;
    case TInstanceRequest::Settings:
        FForm->SettingsClick();
        return;
    case TInstanceRequest::TestScan:
        FForm->TestScanClick();
        return;
    case TInstanceRequest::OpenLogs:
        FForm->OpenLogFolderClick();
        return;
    case TInstanceRequest::Quit:
        FForm->QuitClick();
        return;
    }
}

TTrayProgram::~TTrayProgram() {
    FService->Shutdown(std::chrono::milliseconds::max());
    // The form points at the service, so it goes first, while the service still exists.
    FForm.reset();
}

} // namespace vestla
