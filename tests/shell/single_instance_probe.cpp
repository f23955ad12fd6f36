// Helper process of the single-instance tests.
//   single_instance_probe check NAME   exit code 0 when the lock is free, 3 when refused
//   single_instance_probe hold NAME    prints "held" or "refused", keeps the lock until
//                                       standard input closes
//   single_instance_probe wait         prints "ready", waits until standard input closes
//   single_instance_probe send SOCKET WORD
//                                       tells the copy at SOCKET the request, as a later start
//                                       does; exit code 0 when it was taken, 4 when not
//   single_instance_probe send-as UID SOCKET WORD
//                                       connects as user UID (only root can) and sends the
//                                       word; exit code 0 when "ok" came back, 4 when not,
//                                       77 when not run by root
//   single_instance_probe serve SOCKET SPARE
//                                       serves the instance channel at SOCKET as the program
//                                       does, with SPARE descriptors left to the process once
//                                       it listens; prints "listening", then "request WORD"
//                                       for each request taken; ends when standard input
//                                       closes. Logs as the program does, as this program.
#include "logging/app_folder.h"
#include "logging/async_log_writer.h"
#include "shell/instance_channel.h"
#include "shell/single_instance.h"

#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <set>
#include <string>
#include <sys/fsuid.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr int NotTaken = 4;
constexpr int Skipped = 77;

void WaitForInputToClose() {
    char Byte;
    while (::read(STDIN_FILENO, &Byte, 1) > 0) {
    }
}

void Say(const char* Line) {
    std::printf("%s\n", Line);
    std::fflush(stdout);
}

int Send(const char* Socket, const char* Word) {
    const auto Request = vestla::InstanceRequestFromWord(Word);
    if (!Request)
        return 2;
    return vestla::SendInstanceRequest(QString::fromUtf8(Socket), *Request, std::chrono::seconds(5))
               ? 0
               : NotTaken;
}

// The kernel keeps the user a process connects as (its effective user) for the other end to
// read; the socket's folder and file are still reached as root.
int SendAs(uid_t User, const char* Socket, const char* Word) {
    if (::geteuid() != 0)
        return Skipped;
    if (::seteuid(User) != 0)
        return 1;
    // Root again at the end, and traceable: a change of user makes the process undumpable,
    // and the leak checker of a sanitizer build traces the process as it ends.
    struct TBackToRoot {
        ~TBackToRoot() {
            ::seteuid(0);
            ::prctl(PR_SET_DUMPABLE, 1);
        }
    } BackToRoot;
    ::setfsuid(0);
    const int Fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un Address{};
    Address.sun_family = AF_UNIX;
    std::strncpy(Address.sun_path, Socket, sizeof Address.sun_path - 1);
    if (Fd < 0 || ::connect(Fd, reinterpret_cast<sockaddr*>(&Address), sizeof Address) != 0)
        return 1;
    const std::string Line = std::string(Word) + '\n';
    if (::write(Fd, Line.data(), Line.size()) != ssize_t(Line.size()))
        return 1;
    std::string Answer;
    char Byte;
    while (Answer.size() < 8 && ::read(Fd, &Byte, 1) == 1)
        Answer += Byte;
    ::close(Fd);
    return Answer == "ok\n" ? 0 : NotTaken;
}

// Lowers the descriptor limit so that Spare more can be opened.
bool LeaveDescriptors(int Spare) {
    std::set<int> Open;
    DIR* Folder = ::opendir("/proc/self/fd");
    if (!Folder)
        return false;
    while (const dirent* Entry = ::readdir(Folder)) {
        if (Entry->d_name[0] != '.')
            Open.insert(std::atoi(Entry->d_name));
    }
    Open.erase(::dirfd(Folder));
    ::closedir(Folder);
    rlimit Limit{};
    if (::getrlimit(RLIMIT_NOFILE, &Limit) != 0)
        return false;
    rlim_t Below = 0;
    for (int Free = 0; Free < Spare; ++Below) {
        if (!Open.contains(int(Below)))
            ++Free;
    }
    Limit.rlim_cur = Below;
    return ::setrlimit(RLIMIT_NOFILE, &Limit) == 0;
}

int Serve(int argc, char** argv) {
    QCoreApplication App(argc, argv);
    vestla::TLogWriterSettings Settings;
    Settings.Folder = QFile::encodeName(vestla::GetAppFolder()).toStdString();
    Settings.ProgramName = Settings.ProgramFileName = "single_instance_probe";
    const auto Log = std::make_shared<vestla::TAsyncLogWriter>(Settings);
    vestla::TInstanceChannel Channel(Log);
    QObject::connect(
        &Channel, &vestla::TInstanceChannel::Requested, [](vestla::TInstanceRequest Request) {
            const std::string Line = "request " + std::string(vestla::InstanceRequestWord(Request));
            Say(Line.c_str());
        });
    if (!Channel.Listen(QString::fromUtf8(argv[2])))
        return 1;
    // The log file is open before the descriptors are counted.
    Log->Info("listening", vestla::LogTag::Main);
    Log->Flush();
    if (!LeaveDescriptors(std::atoi(argv[3])))
        return 1;
    QSocketNotifier Input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&Input, &QSocketNotifier::activated, [] {
        char Byte;
        if (::read(STDIN_FILENO, &Byte, 1) <= 0)
            QCoreApplication::quit();
    });
    Say("listening");
    return App.exec();
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "check") == 0)
        return vestla::CheckOneInstance(QString::fromUtf8(argv[2])) ? 0 : 3;
    if (argc == 3 && std::strcmp(argv[1], "hold") == 0) {
        Say(vestla::CheckOneInstance(QString::fromUtf8(argv[2])) ? "held" : "refused");
        WaitForInputToClose();
        vestla::ReleaseOneInstance();
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "wait") == 0) {
        Say("ready");
        WaitForInputToClose();
        return 0;
    }
    if (argc == 4 && std::strcmp(argv[1], "send") == 0)
        return Send(argv[2], argv[3]);
    if (argc == 5 && std::strcmp(argv[1], "send-as") == 0)
        return SendAs(uid_t(std::strtoul(argv[2], nullptr, 10)), argv[3], argv[4]);
    if (argc == 4 && std::strcmp(argv[1], "serve") == 0)
        return Serve(argc, argv);
    std::fprintf(stderr,
                 "usage: %s check|hold NAME | wait | send SOCKET WORD | "
                 "send-as UID SOCKET WORD | serve SOCKET SPARE\n",
                 argv[0]);
    return 2;
}
