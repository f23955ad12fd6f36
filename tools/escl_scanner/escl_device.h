#pragma once

#include "page_image.h"
#include "scanner_options.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace vestla::escl {

// The emulated device: its feeder, its scan jobs and the faults the options ask for, served
// as eSCL below /eSCL.
//
// Threads: the handlers run on the server's worker threads; one mutex guards the state.
// The deliberate silence blocks a worker until the process ends.
class TEsclDevice {
public:
    // Vanish ends the process at once (the device is gone); it is called from a worker.
    TEsclDevice(TScannerOptions Options, int Port, std::function<void()> Vanish);

    void Register(httplib::Server& Server);

private:
    struct TJob {
        std::string Id;
        bool Feeder = false;
        bool Duplex = false;
        TPageRequest Page; // the settings; Number is set per page
        int Pages = 0;
        bool BackPending = false; // duplex: the back of the sheet just fed comes next
        bool Done = false;        // "no more pages" answered, cancelled or failed
        std::string State = "Processing";
        std::string Reason = "JobScanning";
        std::chrono::steady_clock::time_point Created;
    };

    void Capabilities(httplib::Response& Response) const;
    void Status(httplib::Response& Response);
    void CreateJob(const httplib::Request& Request, httplib::Response& Response);
    void NextDocument(const std::string& Id, httplib::Response& Response);
    void DeleteJob(const std::string& Id, httplib::Response& Response);

    std::string BaseUrl() const; // http://<address>:<port>
    std::string InputCaps(const char* Element) const;
    std::string AdfState() const; // under FMutex
    void Refuse(httplib::Response& Response, int Status, const std::string& Why);
    [[noreturn]] void StaySilent(const std::string& What);
    void Log(const std::string& Line);

    const TScannerOptions FOptions;
    const int FPort;
    const std::function<void()> FVanish;
    TPageCache FCache;

    std::mutex FLogMutex;
    std::mutex FMutex;
    std::map<std::string, TJob> FJobs;
    int FNextJob = 1;
    int FSheets = 0;
    int FServed = 0; // pages handed out, every source
    bool FJammed = false;
    std::atomic<bool> FSilent{false};
};

} // namespace vestla::escl
