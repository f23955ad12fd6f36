#pragma once

// A network scanner for a test: tools/escl_scanner (an eSCL / AirScan device on a loopback
// port) reached through Debian's sane-airscan, the way office multifunction printers are,
// with the faults its switches ask for (escl_scanner --help).
//
// SANE reads SANE_CONFIG_DIR once per process. A test program that scans from it calls
// UseSaneAirscan() in main() before anything initialises SANE (see
// vestla_use_sane_airscan in tests/CMakeLists.txt); SANE then sees only the airscan backend
// and the scanners this process has running. SANE reads airscan.conf at sane_init, so a
// scanner must be running before the TSaneScanDevices of the test is made (construct the
// TEsclScanner first), and SANE must be closed (every TSaneScanDevices gone) before the next
// test's scanner counts.
//
//   TEsclScanner Scanner({"--sheets", "3", "--jam-after", "2"});
//   TSaneScanDevices Devices;
//   Devices.RefreshDevices();
//   Devices.SelectScanner(QString::fromStdString(Scanner.DisplayName()));
//
// Threads: make, use and destroy one object on one thread. The emulator gets SIGTERM when
// the thread that started it ends (PR_SET_PDEATHSIG), so a test that crashes leaves nothing
// behind; it also ends by itself after --lifetime (600 s unless the switches say otherwise).

#include <string>
#include <sys/types.h>
#include <vector>

class QImage;

namespace vestla::test {

// Points SANE_CONFIG_DIR at this process's private folder (SaneAirscanFolder()). Call in
// main() before SANE initialises.
void UseSaneAirscan();

// The process's SANE configuration folder, made on first use and removed at exit: dll.conf
// holds "airscan" only, airscan.conf lists the running scanners of the process under
// [devices] and turns discovery off under [options] (all traffic stays on loopback).
std::string SaneAirscanFolder();

class TEsclScanner {
public:
    // Starts escl_scanner with these switches on a free port of 127.0.0.1 (or of --address),
    // waits for its URL and lists it in SaneAirscanFolder()'s airscan.conf as Name (which is
    // also the device's --name). Throws std::runtime_error when it does not start within 30
    // seconds.
    explicit TEsclScanner(std::vector<std::string> Switches = {},
                          std::string Name = "Vestla Test Scanner");
    // Ends it (SIGTERM, after 5 s SIGKILL) and takes its line out of airscan.conf.
    ~TEsclScanner();
    TEsclScanner(const TEsclScanner&) = delete;
    TEsclScanner& operator=(const TEsclScanner&) = delete;

    const std::string& Url() const { return FUrl; } // "http://<address>:<port>/eSCL"
    int Port() const { return FPort; }
    const std::string& Name() const { return FName; }
    // SANE's name, "airscan:e<n>:<Name>": sane-airscan numbers the scanners of airscan.conf
    // from 0 (hexadecimal) at sane_init, so n is this one's place in the process's list now.
    std::string SaneName() const;
    // As TSaneScanDevices lists it: vendor, model and type, "eSCL <Name> ip=<address>".
    std::string DisplayName() const;

    // False once the process has ended (--die-after, --lifetime).
    bool Running();
    // Waits up to Seconds for the process to end; true when it did.
    bool WaitForEnd(double Seconds);
    // What it wrote on standard error so far: one line per request.
    std::string Log() const;

    // Writes dll.conf and an airscan.conf naming only this scanner into Folder, for a
    // program started with SANE_CONFIG_DIR=<Folder>.
    void WriteSaneConfig(const std::string& Folder) const;

    // The escl_scanner program of this build.
    static std::string Executable();

private:
    std::string FName;
    std::string FFolder; // its log
    std::string FUrl;
    std::string FAddress;
    int FPort = 0;
    pid_t FPid = -1;
    bool FEnded = false;
};

// The number escl_scanner drew on a page (tools/escl_scanner/page_layout.h), read from a
// scan of the whole page at Dpi; -1 when the cells cannot be read (not such a page).
int EsclPageNumber(const QImage& Page, double Dpi);

} // namespace vestla::test
