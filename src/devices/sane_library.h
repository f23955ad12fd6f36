#pragma once

#include <QString>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vestla {

struct TSaneDeviceInfo final {
    std::string SaneName; // "test:0", "epson2:libusb:001:004" (names the port)
    QString DisplayName;  // "Noname frontend-tester virtual device", "... #2"
    QString Type;         // "flatbed scanner", "sheetfed scanner" ...
};

// Option values of one device as it first showed them in this process: name -> raw value.
// SANE keeps values between opens, so a job that does not ask for an option sets this.
using TOptionSnapshot = std::map<std::string, std::vector<char>>;

// SANE for the whole process: sane_init when the first user takes it, sane_exit when the
// last one lets go. SANE is not reentrant: every SANE call is made holding Use(), so users on
// different threads (the program has one, tests may have more) take turns.
class TSaneLibrary final {
public:
    static std::shared_ptr<TSaneLibrary> Get();
    ~TSaneLibrary();
    TSaneLibrary(const TSaneLibrary&) = delete;
    TSaneLibrary& operator=(const TSaneLibrary&) = delete;

    [[nodiscard]] std::unique_lock<std::recursive_mutex> Use() { return std::unique_lock(FMutex); }

    // Under Use().
    TOptionSnapshot& Snapshot(const std::string& SaneName) { return FSnapshots[SaneName]; }

private:
    TSaneLibrary();

    std::recursive_mutex FMutex;
    bool FInitialised = false;
    std::map<std::string, TOptionSnapshot> FSnapshots;
};

} // namespace vestla
