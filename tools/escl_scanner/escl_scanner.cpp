// escl_scanner: a network scanner for the tests, speaking eSCL (AirScan) on a loopback
// address as the office multifunction printers do that Debian's sane-airscan reaches driverless.
// The tests point sane-airscan at it (tests/support/escl_scanner.h, .sh) and make it fail on
// purpose.
//
//   escl_scanner [switches]      (--help lists them)
//
// It prints its base URL, "http://<address>:<port>/eSCL", as the first line on standard
// output, then one line per request on standard error, stamped with the wall clock (Unix
// seconds) so a test can set the device's moments beside its own. SIGTERM or SIGINT end it,
// and so does --lifetime.
//
// Switches, what the device does at the eSCL level, and what sane-airscan 0.99.27 makes of it:
//   --address A       listen on IPv4 address A (default 127.0.0.1). Every 127.x.y.z is
//                     loopback on Linux: a test moves the device to another address as DHCP
//                     does, and sane-airscan's device type follows it (ip=127.0.0.2).
//   --port N          listen on A:N; 0 (default) a free port.
//   --lifetime S      end by itself after S seconds; 0 (default) no bound.
//   --name NAME       pwg:MakeAndModel (SANE shows the name of airscan.conf's [devices] line).
//   --sheets N        sheets in the feeder (default 0). A feeder job finding it empty is
//                     refused (POST ScanJobs 409, AdfState ScannerAdfEmpty): sane_start gives
//                     SANE_STATUS_NO_DOCS. When the last sheet is gone NextDocument answers
//                     404, the normal end of a batch (NO_DOCS at the next sane_start).
//   --refill          every feeder job finds --sheets sheets again.
//   --jam-after N     once N pages have been delivered the next feeder page answers 409 and
//                     AdfState is ScannerAdfJam for good (later feeder jobs get 409):
//                     SANE_STATUS_JAMMED.
//   --die-after N     the process ends as soon as page N is written (N = 0: at the first page
//                     request): connections are refused, the one open is closed:
//                     SANE_STATUS_IO_ERROR.
//   --silent-after N  the page request after page N, and every request after it, is read and
//                     never answered; the connections stay open. sane-airscan has no time
//                     limit on a page: sane_read blocks until sane_cancel.
//   --page-delay MS   each page (flatbed too) and a jam take MS milliseconds before the
//                     NextDocument answer; "page N: scanning" is logged as a page begins.
//   --busy            State Processing; POST ScanJobs refused with --busy-status:
//                     503 (default): sane-airscan retries 10 times a second apart, then
//                     SANE_STATUS_DEVICE_BUSY; 409: DEVICE_BUSY at once.
//   --door-open       AdfState ScannerAdfDoorOpen, feeder jobs 409: SANE_STATUS_COVER_OPEN.
//   --grey-only       colour modes Grayscale8 and BlackAndWhite1, no RGB24, as a monochrome
//                     MFP offers them. sane-airscan drops BlackAndWhite1 from every device
//                     (it cannot be had from JPEG), so SANE sees a device with mode Gray only.
//   --no-feeder       a flatbed only; --no-duplex: a feeder that scans one side.
//   --format F        jpeg (default), png or bmp: the one document format offered and sent.
//
// Pages count from 1 over the device's life, all sources together; each shows its number in
// binary cells and as bars (page_layout.h), A4 at the job's resolution and colour mode, and
// the back of a duplex sheet is the next number after its front.
#include "escl_device.h"
#include "scanner_options.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <iostream>
#include <memory>
#include <thread>
#include <unistd.h>

namespace {

// Handlers that block for good (the deliberate silence) each hold a worker: more than the
// default eight, so a test's later requests still reach the silence rather than a queue.
constexpr std::size_t Workers = 32;

[[noreturn]] void EndNow(int Code) {
    std::cout.flush();
    std::cerr.flush();
    // Before any destructor: the workers (a silent one blocks for good) are never joined
    // and keep the device's state; the kernel closes every connection.
    _exit(Code);
}

} // namespace

int main(int argc, char** argv) {
    using namespace vestla::escl;
    std::string Error;
    bool Help = false;
    const std::optional<TScannerOptions> Options = ReadOptions(argc, argv, Error, Help);
    if (Help) {
        std::cout << UsageText();
        return 0;
    }
    if (!Options) {
        std::cerr << "escl_scanner: " << Error << "\n" << UsageText();
        return 2;
    }
    // Only the waiting loop below takes these; every thread made later inherits the mask.
    sigset_t Signals;
    sigemptyset(&Signals);
    sigaddset(&Signals, SIGINT);
    sigaddset(&Signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &Signals, nullptr);
    // A test reading the URL may have gone; that must not kill the device by SIGPIPE.
    signal(SIGPIPE, SIG_IGN);

    try {
        httplib::Server Server;
        Server.new_task_queue = [] {
            return new httplib::ThreadPool(Workers);
        };
        const std::string& Address = Options->Address;
        const int Port = Options->Port == 0 ? Server.bind_to_any_port(Address)
                         : Server.bind_to_port(Address, Options->Port) ? Options->Port
                                                                       : -1;
        if (Port <= 0) {
            std::cerr << "escl_scanner: cannot listen on " << Address << " port " << Options->Port
                      << "\n";
            return 1;
        }
        TEsclDevice Device(*Options, Port, [] { EndNow(0); });
        Device.Register(Server);

        std::atomic<bool> Ended{false};
        std::thread Listener([&] {
            Server.listen_after_bind();
            Ended = true;
        });
        while (!Server.is_running() && !Ended)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::cout << "http://" << Address << ":" << Port << "/eSCL" << std::endl;
        std::cerr << "escl_scanner: \"" << Options->Name << "\" listening on " << Address << ":"
                  << Port << std::endl;

        const auto Deadline =
            std::chrono::steady_clock::now() + std::chrono::seconds(Options->Lifetime);
        const timespec Tick{0, 100'000'000};
        for (;;) {
            const int Signal = sigtimedwait(&Signals, nullptr, &Tick);
            if (Signal > 0) {
                std::cerr << "escl_scanner: ended by signal " << Signal << std::endl;
                EndNow(0);
            }
            if (Ended) {
                std::cerr << "escl_scanner: the listener stopped" << std::endl;
                EndNow(1);
            }
            if (Options->Lifetime > 0 && std::chrono::steady_clock::now() >= Deadline) {
                std::cerr << "escl_scanner: lifetime of " << Options->Lifetime << " s is over"
                          << std::endl;
                EndNow(0);
            }
        }
    } catch (const std::exception& Failure) {
        std::cerr << "escl_scanner: " << Failure.what() << std::endl;
        EndNow(1);
    }
}
