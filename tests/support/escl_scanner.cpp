/*
 * Runs the escl_scanner emulator as a child process, lists it in a per-process SANE configuration
 * folder for sane-airscan, and reads back the page numbers it draws. TProcessConfig is a
 * process-wide singleton that owns that folder and the list of (name, URL) pairs; every
 * TEsclScanner adds its pair after the child prints its URL and removes it in its destructor, and
 * each change rewrites dll.conf and airscan.conf whole. UseSaneAirscan must run before SANE
 * initialises so SANE_CONFIG_DIR points at that folder. EsclPageNumber decodes a scanned page by
 * sampling the emulator's cells and bars in millimetre coordinates from escl::layout.
 */
#include "escl_scanner.h"

#include "page_layout.h"

#include <QImage>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace vestla::test {
namespace {

namespace fs = std::filesystem;

// Uses TMPDIR when set and not empty, else /tmp; mkdtemp replaces the XXXXXX in the string's own
// buffer, so Pattern is the made folder's path on return.
std::string MakeTemporaryFolder(const char* Prefix) {
    const char* Base = std::getenv("TMPDIR");
    std::string Pattern = std::string(Base && *Base ? Base : "/tmp") + "/" + Prefix + "-XXXXXX";
    if (!mkdtemp(Pattern.data()))
        throw std::runtime_error("cannot make a folder " + Pattern + ": " + std::strerror(errno));
    return Pattern;
}

void WriteFile(const fs::path& Path, const std::string& Text) {
    // Written aside and renamed, so SANE never reads half a file.
    const fs::path Aside = Path.string() + ".new";
    {
        // The inner block closes the stream, flushing everything, before the rename.
        std::ofstream Out(Aside, std::ios::trunc);
        Out << Text;
        if (!Out)
            throw std::runtime_error("cannot write " + Aside.string());
    }
    // A rename within one folder replaces Path in one step, so a reader sees either the old file
    // or the whole new one.
    fs::rename(Aside, Path);
}

std::string AirscanConf(const std::vector<std::pair<std::string, std::string>>& Devices) {
    std::string Text = "# Written by the test support (tests/support/escl_scanner.cpp).\n"
                       "[devices]\n";
    for (const auto& [Name, Url] : Devices)
        Text += "\"" + Name + "\" = " + Url + ", eSCL\n";
    Text += "\n[options]\n"
            "discovery = disable\n"
            "ws-discovery = off\n";
    return Text;
}

void WriteConfig(const std::string& Folder,
                 const std::vector<std::pair<std::string, std::string>>& Devices) {
    WriteFile(fs::path(Folder) / "dll.conf", "airscan\n");
    WriteFile(fs::path(Folder) / "airscan.conf", AirscanConf(Devices));
}

// The process's folder and the scanners it lists.
class TProcessConfig {
public:
    static TProcessConfig& Get() {
        static TProcessConfig Config;
        return Config;
    }

    const std::string& Folder() const { return FFolder; }

    // Each change rewrites both files under the mutex, so two scanners made on different threads
    // cannot interleave their writes.
    void Add(const std::string& Name, const std::string& Url) {
        std::lock_guard Lock(FMutex);
        FDevices.emplace_back(Name, Url);
        WriteConfig(FFolder, FDevices);
    }

    // The index of the URL in the list, in the order devices were added; -1 when it is not listed.
    int Place(const std::string& Url) {
        std::lock_guard Lock(FMutex);
        const auto Found =
            std::find_if(FDevices.begin(), FDevices.end(),
                         [&Url](const auto& Device) { return Device.second == Url; });
        return Found == FDevices.end() ? -1 : static_cast<int>(Found - FDevices.begin());
    }

    void Remove(const std::string& Url) {
        std::lock_guard Lock(FMutex);
        std::erase_if(FDevices, [&Url](const auto& Device) { return Device.second == Url; });
        WriteConfig(FFolder, FDevices);
    }

private:
    // Writes the configuration with no devices at once, so SANE finds valid files even before any
    // scanner starts.
    TProcessConfig() : FFolder(MakeTemporaryFolder("vestla-sane-airscan")) {
        WriteConfig(FFolder, FDevices);
    }
    // Runs at program exit and takes the folder and both files with it.
    ~TProcessConfig() {
        std::error_code Ignored;
        fs::remove_all(FFolder, Ignored);
    }

    std::mutex FMutex;
    std::string FFolder;
    std::vector<std::pair<std::string, std::string>> FDevices;
};

// The first line the child writes, within the time left.
std::string ReadFirstLine(int Fd, std::chrono::steady_clock::time_point Deadline) {
    // Reads one byte at a time so nothing after the newline is taken from the pipe; an empty
    // string means a timeout, end of file or read error, and a partial line without its newline is
    // dropped.
    std::string Line;
    for (;;) {
        const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(
            Deadline - std::chrono::steady_clock::now());
        if (Left.count() <= 0)
            return {};
        pollfd Poll{Fd, POLLIN, 0};
        const int Ready = poll(&Poll, 1, static_cast<int>(Left.count()));
        // A signal interrupting poll or read retries with the time then left, so the deadline
        // still holds.
        if (Ready < 0 && errno == EINTR)
            continue;
        if (Ready <= 0)
            return {};
        char Character = 0;
        const ssize_t Got = read(Fd, &Character, 1);
        if (Got < 0 && errno == EINTR)
            continue;
        if (Got <= 0)
            return {};
        if (Character == '\n')
            return Line;
        Line += Character;
    }
}

} // namespace

// Calling SaneAirscanFolder here also makes the folder and its empty configuration on first use;
// setenv overwrites any SANE_CONFIG_DIR already set.
void UseSaneAirscan() {
#ifdef VESTLA_SANE_AIRSCAN_BACKEND
    // SANE unloads the backend at sane_exit; LeakSanitizer could then no longer name the
    // library of what it keeps to the end (tests/lsan.supp), so sanitizer builds keep it.
    dlopen(VESTLA_SANE_AIRSCAN_BACKEND, RTLD_NOW | RTLD_NODELETE);
#endif
    setenv("SANE_CONFIG_DIR", SaneAirscanFolder().c_str(), 1);
}

std::string SaneAirscanFolder() {
    return TProcessConfig::Get().Folder();
}

std::string TEsclScanner::Executable() {
    return VESTLA_ESCL_SCANNER;
}

TEsclScanner::TEsclScanner(std::vector<std::string> Switches, std::string Name)
    : FName(std::move(Name)), FFolder(MakeTemporaryFolder("vestla-escl")) {
    TProcessConfig& Config = TProcessConfig::Get(); // made before the child: removed after
    // Port 0 lets the emulator pick a free port, which it reports in its URL line.
    std::vector<std::string> Arguments{Executable(), "--port", "0", "--name", FName};
    // A caller's own --lifetime wins; otherwise the child ends itself after 600 seconds.
    if (std::find(Switches.begin(), Switches.end(), "--lifetime") == Switches.end())
        Switches.insert(Switches.end(), {"--lifetime", "600"});
    Arguments.insert(Arguments.end(), Switches.begin(), Switches.end());
    // Argv points into the strings of Arguments and is built before fork, so the child needs no
    // allocation before execv.
    std::vector<char*> Argv;
    for (std::string& Argument : Arguments)
        Argv.push_back(Argument.data());
    Argv.push_back(nullptr);
    const std::string LogPath = FFolder + "/escl_scanner.log";

    int Pipe[2];
    // Both ends close on exec; dup2 gives the copy on standard output no close-on-exec flag, so
    // only that copy reaches the emulator.
    if (pipe2(Pipe, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    // When the log cannot be opened no child is forked, FPid stays -1 and the open error is the
    // one reported below.
    const int LogFd = open(LogPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const pid_t Parent = getpid();
    FPid = LogFd < 0 ? -1 : fork();
    if (FPid == 0) {
        // Only async-signal-safe calls from here to exec.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent ended before prctl took effect, the death signal would never come, so the
        // child quits instead of running unowned.
        if (getppid() != Parent)
            _exit(127);
        dup2(Pipe[1], STDOUT_FILENO);
        dup2(LogFd, STDERR_FILENO);
        const int Null = open("/dev/null", O_RDONLY);
        if (Null >= 0)
            dup2(Null, STDIN_FILENO);
        // Nothing else of the test (its sockets, CTest's pipes) goes with it.
        close_range(3, ~0U, 0);
        execv(Argv[0], Argv.data());
        _exit(127);
    }
    // errno is saved before the close calls below can change it.
    const int ForkError = errno;
    close(Pipe[1]);
    if (LogFd >= 0)
        close(LogFd);
    if (FPid < 0) {
        close(Pipe[0]);
        throw std::runtime_error(std::string("cannot start escl_scanner: ") +
                                 std::strerror(ForkError));
    }
    // The child's first line on standard output is its URL; nothing within 30 seconds leaves FUrl
    // empty and FPort 0.
    FUrl = ReadFirstLine(Pipe[0], std::chrono::steady_clock::now() + std::chrono::seconds(30));
    // Nothing more comes on standard output; it ignores SIGPIPE.
    close(Pipe[0]);
    // http://<address>:<port>/eSCL
    const std::string Scheme = "http://";
    const std::size_t Colon = FUrl.find(':', Scheme.size());
    if (FUrl.starts_with(Scheme) && Colon != std::string::npos) {
        FAddress = FUrl.substr(Scheme.size(), Colon - Scheme.size());
        FPort = std::atoi(FUrl.c_str() + Colon + 1);
    }
    // A constructor that throws runs no destructor, so the child is killed and reaped, and its
    // folder removed, here.
    if (FPort <= 0) {
        const std::string Why = "escl_scanner (" + Executable() + ") did not start: " + Log();
        kill(FPid, SIGKILL);
        waitpid(FPid, nullptr, 0);
        FEnded = true;
        std::error_code Ignored;
        fs::remove_all(FFolder, Ignored);
        throw std::runtime_error(Why);
    }
    // Listing the scanner can fail while writing the files; the child is then ended the same way
    // before the exception goes on.
    try {
        Config.Add(FName, FUrl);
    } catch (...) {
        kill(FPid, SIGKILL);
        waitpid(FPid, nullptr, 0);
        FEnded = true;
        std::error_code Ignored;
        fs::remove_all(FFolder, Ignored);
        throw;
    }
}

// Takes the URL out of airscan.conf first, then asks the child to end, waits up to 5 seconds and
// kills and reaps it if it is still running, so no zombie is left.
TEsclScanner::~TEsclScanner() {
    if (FPort > 0)
        TProcessConfig::Get().Remove(FUrl);
    if (!FEnded) {
        kill(FPid, SIGTERM);
        if (!WaitForEnd(5)) {
            kill(FPid, SIGKILL);
            waitpid(FPid, nullptr, 0);
        }
    }
    std::error_code Ignored;
    fs::remove_all(FFolder, Ignored);
}

std::string TEsclScanner::SaneName() const {
    char Place[16];
    // The place is written in hexadecimal: place 10 gives "airscan:ea:<Name>"; a URL no longer
    // listed (-1) is shown as place 0.
    std::snprintf(Place, sizeof Place, "e%x:", std::max(0, TProcessConfig::Get().Place(FUrl)));
    return "airscan:" + std::string(Place) + FName;
}

std::string TEsclScanner::DisplayName() const {
    return "eSCL " + FName + " ip=" + FAddress;
}

// WNOHANG only polls; once the child is reaped FEnded stays true and its pid is not waited on
// again.
bool TEsclScanner::Running() {
    if (!FEnded && waitpid(FPid, nullptr, WNOHANG) == FPid)
        FEnded = true;
    return !FEnded;
}

// Polls Running every 20 ms; 5 seconds becomes a deadline 5000 ms away.
bool TEsclScanner::WaitForEnd(double Seconds) {
    const auto Deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(static_cast<long>(Seconds * 1000));
    while (Running()) {
        if (std::chrono::steady_clock::now() >= Deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Reads the whole log file again on each call.
std::string TEsclScanner::Log() const {
    std::ifstream In(FFolder + "/escl_scanner.log");
    std::ostringstream Text;
    Text << In.rdbuf();
    return Text.str();
}

// Uses the same file format with a single device, so this scanner is at place 0 there.
void TEsclScanner::WriteSaneConfig(const std::string& Folder) const {
    WriteConfig(Folder, {{FName, FUrl}});
}

int EsclPageNumber(const QImage& Page, double Dpi) {
    namespace L = escl::layout;
    // An empty image or a resolution of zero or less cannot be measured.
    if (Page.isNull() || Dpi <= 0)
        return -1;
    const QImage Grey = Page.convertToFormat(QImage::Format_Grayscale8);
    // Converts millimetres to pixels: 12 mm at 300 dpi is 141.7 pixels.
    auto Pixels = [Dpi](double Millimetres) {
        return Millimetres * Dpi / 25.4;
    };
    // The mean of the middle half of a rectangle given in millimetres.
    auto Mean = [&](double Left, double Top, double Width, double Height) {
        // Sampling only the middle half keeps the cell's edges out of the mean: a cell 8 mm wide
        // from 10 mm at 300 dpi is read from x = 142 to 189.
        const int X0 = static_cast<int>(std::lround(Pixels(Left + Width / 4)));
        const int X1 = static_cast<int>(std::lround(Pixels(Left + 3 * Width / 4)));
        const int Y0 = static_cast<int>(std::lround(Pixels(Top + Height / 4)));
        const int Y1 = static_cast<int>(std::lround(Pixels(Top + 3 * Height / 4)));
        // A rectangle that falls outside the image, or rounds to no pixels, is reported as -1.
        if (X0 < 0 || Y0 < 0 || X1 > Grey.width() || Y1 > Grey.height() || X0 >= X1 || Y0 >= Y1)
            return -1.0;
        double Sum = 0;
        for (int Y = Y0; Y < Y1; ++Y) {
            const uchar* Row = Grey.constScanLine(Y);
            for (int X = X0; X < X1; ++X)
                Sum += Row[X];
        }
        return Sum / (double(X1 - X0) * (Y1 - Y0));
    };
    int Number = 0;
    for (int Bit = 0; Bit < L::NumberBits; ++Bit) {
        const double Value =
            Mean(L::CellLeft + Bit * L::CellStep, L::CellTop, L::CellWidth, L::CellHeight);
        // A mean of 64 or less is a dark cell (bit 1) and 192 or more a light one (bit 0);
        // anything between is neither, and the page is rejected.
        if (Value < 0 || (Value > 64 && Value < 192))
            return -1;
        // Bits are read from the first cell onward, most significant first: dark, light, dark
        // gives 0b101 = 5.
        Number = Number << 1 | (Value <= 64 ? 1 : 0);
    }
    // The bars say the same, as far as they go.
    const int Bars = std::min(Number, L::MaxBars);
    // The first Bars bars must be dark, and the bar right after them must be light unless all
    // MaxBars are used: number 2 checks bars 0 and 1 dark and bar 2 light.
    for (int Bar = 0; Bar <= std::min(Bars, L::MaxBars - 1); ++Bar) {
        const double Value =
            Mean(L::CellLeft + Bar * L::BarStep, L::BarTop, L::BarWidth, L::BarHeight);
        if (Value < 0 || (Bar < Bars) != (Value <= 64))
            return -1;
    }
    return Number;
}

} // namespace vestla::test
