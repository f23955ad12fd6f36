// The real program (VestlaRozedu --headless, private HOME) under hostile connections on
// loopback: the reply times of a normal client alone and while idle, slow-loris,
// oversized-header and garbage connections are open on both loopback addresses, and the
// program's peak memory; and what the program pays per connection to learn whose it is (the
// kernel's lookup it makes at accept, timed here on a real connection to it, with and
// without the hostile connections in the kernel's tables). Bounded in connections and in
// time; it only reports.
//
//   server_load_bench [idle connections] [slow-loris connections] [normal requests] [program]
//
// The program is the one built next to the benchmark unless another is named (to compare
// with an older build).
#include "raw_connection.h"
#include "server/peer_user.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using vestla::test::TRawConnection;

// The whole run ends by then whatever happens.
constexpr auto RunLimit = 120s;

// Asks the kernel for a free loopback port: the zeroed address leaves the port 0, so bind picks an
// unused one and getsockname reads back which. The probe socket is closed before the program is
// started, and the program later binds the same number from its settings file.
unsigned short FreePort() {
    const int Probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t Length = sizeof(Address);
    ::bind(Probe, reinterpret_cast<sockaddr*>(&Address), Length);
    ::getsockname(Probe, reinterpret_cast<sockaddr*>(&Address), &Length);
    ::close(Probe);
    return ntohs(Address.sin_port);
}

// The attack needs more descriptors than a session usually allows.
void RaiseDescriptorLimit() {
    // Lifts the soft limit on open descriptors up to the hard limit, since by default a thousand
    // idle and fifty slow connections are held open alongside the normal clients. If getrlimit
    // fails, the limit is left as it is.
    rlimit Limit{};
    if (::getrlimit(RLIMIT_NOFILE, &Limit) == 0) {
        Limit.rlim_cur = Limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &Limit);
    }
}

// Returns the rest of the matching line of /proc/<Pid>/status, trimmed, so Field "VmHWM:" on the
// line "VmHWM:   123456 kB" gives "123456 kB". It gives "?" when the file cannot be opened or no
// line starts with Field.
std::string ProcStatus(qint64 Pid, const char* Field) {
    QFile Status(QStringLiteral("/proc/%1/status").arg(Pid));
    if (!Status.open(QIODevice::ReadOnly)) {
        return "?";
    }
    for (const QByteArray& Line : Status.readAll().split('\n')) {
        if (Line.startsWith(Field)) {
            return Line.mid(static_cast<qsizetype>(std::strlen(Field))).trimmed().toStdString();
        }
    }
    return "?";
}

// One normal request on a fresh connection: milliseconds until the whole reply, or a
// negative number when none came.
double NormalRequest(unsigned short Port, bool IPv6) {
    // The clock starts before connecting, so the time covers connecting, sending and reading until
    // the program closes the connection.
    const auto Start = Clock::now();
    TRawConnection Client(Port, IPv6);
    // The Host header matches the address family in use. A failure to connect or to send returns
    // -1 without waiting for anything.
    if (!Client.Connected() ||
        !Client.Send(std::string("GET / HTTP/1.1\r\nHost: ") + (IPv6 ? "[::1]" : "127.0.0.1") +
                     "\r\nOrigin: https://vefur.example\r\n\r\n")) {
        return -1;
    }
    // Waits at most ten seconds. A reply counts only if it begins with a 200 status line and ends
    // with "{}", so a timeout or an error reply is counted as a failure rather than as a slow
    // time.
    const std::string Reply = Client.ReadUntilClosed(10s);
    if (!Reply.starts_with("HTTP/1.1 200") || !Reply.ends_with("{}")) {
        return -1;
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - Start).count();
}

// Reply times in the unit of the times given, and the number of failures, which have no time and
// are kept apart.
struct TTimes {
    double P50 = 0;
    double P99 = 0;
    double Max = 0;
    int Failed = 0;
};

// Nearest rank by index: Share times the count, clamped to the last element. With 400 times, P50
// is element 200 and P99 element 396. With a single time, all three equal it. With none, the times
// stay 0 and only Failed is set.
TTimes Percentiles(std::vector<double> Times, int Failed) {
    TTimes Result;
    Result.Failed = Failed;
    std::sort(Times.begin(), Times.end());
    if (!Times.empty()) {
        const auto At = [&](double Share) {
            return Times[std::min(Times.size() - 1,
                                  static_cast<std::size_t>(Share * Times.size()))];
        };
        Result.P50 = At(0.50);
        Result.P99 = At(0.99);
        Result.Max = Times.back();
    }
    return Result;
}

// The program's lookup of a connection's user, made as it makes it at accept, on one real
// connection to it: Lookups times each way, in microseconds. A lookup that does not name
// this user counts as failed.
void ReportPeerLookups(unsigned short Port, const char* When, int Lookups) {
    // One real connection to the program stays open across every lookup, so the kernel's tables
    // hold the entry the lookups search for.
    const int Socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in Server{};
    Server.sin_family = AF_INET;
    Server.sin_port = htons(Port);
    Server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(Socket, reinterpret_cast<sockaddr*>(&Server), sizeof(Server)) != 0) {
        ::close(Socket);
        std::printf("peer lookup (%s): no connection\n", When);
        return;
    }
    // getsockname gives the client port the kernel chose. Local is the program's end and Remote
    // this benchmark's end, as the program sees them at accept.
    sockaddr_in Client{};
    socklen_t Length = sizeof(Client);
    ::getsockname(Socket, reinterpret_cast<sockaddr*>(&Client), &Length);
    const vestla::TTcpEnd Local{"127.0.0.1", Port};
    const vestla::TTcpEnd Remote{"127.0.0.1", ntohs(Client.sin_port)};
    // Each call gets a 200 ms limit and is timed whether it succeeds or not. A lookup fails when
    // it returns nothing or a user other than this process's effective user, which owns both ends
    // of the connection.
    const auto Time = [&](auto Lookup, int Count) {
        std::vector<double> Times;
        int Failed = 0;
        for (int Number = 0; Number < Count; ++Number) {
            const auto Start = Clock::now();
            const std::optional<uid_t> User = Lookup(Local, Remote, 200ms);
            Times.push_back(
                std::chrono::duration<double, std::micro>(Clock::now() - Start).count());
            Failed += User == ::geteuid() ? 0 : 1;
        }
        return Percentiles(std::move(Times), Failed);
    };
    const TTimes Netlink = Time(vestla::PeerUserByNetlink, Lookups);
    // The /proc tables lookup runs a tenth as often, but at least once: 2000 netlink lookups
    // against 200 table reads.
    const TTimes Tables = Time(vestla::PeerUserByProcTables, std::max(1, Lookups / 10));
    std::printf("peer lookup per connection, %-31s netlink p50 %6.1f us p99 %6.1f us (failed "
                "%d);  /proc/net/tcp p50 %8.1f us p99 %8.1f us (failed %d)\n",
                When, Netlink.P50, Netlink.P99, Netlink.Failed, Tables.P50, Tables.P99,
                Tables.Failed);
    ::close(Socket);
}

TTimes Measure(unsigned short Port, int Requests, Clock::time_point Deadline) {
    std::vector<double> Times;
    TTimes Result;
    for (int Number = 0; Number < Requests && Clock::now() < Deadline; ++Number) {
        const double Time = NormalRequest(Port, Number % 2 == 1);
        if (Time < 0) {
            ++Result.Failed;
        } else {
            Times.push_back(Time);
        }
        std::this_thread::sleep_for(5ms);
    }
    return Percentiles(std::move(Times), Result.Failed);
}

// Connections that send nothing, or a head one byte a second; each is opened again when the
// program closes it, as an attacker would.
class TSilentAttack final {
public:
    // Entries below Idle are idle and the rest slow, and odd indexes use IPv6. Every connection is
    // opened before the thread starts, so Run finds them all on its first pass.
    TSilentAttack(unsigned short Port, int Idle, int Slow) : FPort(Port) {
        for (int Number = 0; Number < Idle + Slow; ++Number) {
            FConnections.push_back(
                {std::make_unique<TRawConnection>(Port, Number % 2 == 1), Number >= Idle, 0});
        }
        FThread = std::thread([this] { Run(); });
    }
    // Run checks FStop between sleeps of 100 ms, so the join waits at most about one sleep plus
    // one pass. The connections are destroyed only after the thread has ended.
    ~TSilentAttack() {
        FStop = true;
        FThread.join();
    }

    long Reopened() const { return FReopened; }
    // Takes the lock because Run replaces connections concurrently. FReopened is atomic and needs
    // no lock.
    std::size_t Open() const {
        std::lock_guard Guard(FLock);
        return std::count_if(FConnections.begin(), FConnections.end(),
                             [](const TEntry& Entry) { return Entry.Connection->Connected(); });
    }

private:
    struct TEntry {
        std::unique_ptr<TRawConnection> Connection;
        bool Slow;
        std::size_t Sent;
    };

    // About once a second (ten sleeps of 100 ms), each connection is first drained without
    // waiting. A closed one is replaced on the same family and its head restarts from the
    // beginning. Otherwise a slow one sends one byte: the head, then 'a' forever, so its X-Slow
    // line grows and never ends.
    void Run() {
        const std::string Head = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
        while (!FStop) {
            {
                std::lock_guard Guard(FLock);
                for (std::size_t Index = 0; Index < FConnections.size(); ++Index) {
                    TEntry& Entry = FConnections[Index];
                    Entry.Connection->ReadUntilClosed(0ms);
                    // The replacement keeps the entry's Slow flag, and Index % 2 picks the same
                    // family the constructor chose.
                    if (Entry.Connection->Closed() || !Entry.Connection->Connected()) {
                        Entry.Connection = std::make_unique<TRawConnection>(FPort, Index % 2 == 1);
                        Entry.Sent = 0;
                        ++FReopened;
                    } else if (Entry.Slow) {
                        const char Byte = Entry.Sent < Head.size() ? Head[Entry.Sent] : 'a';
                        Entry.Connection->Send(std::string_view(&Byte, 1));
                        ++Entry.Sent;
                    }
                }
            }
            // The sleeps happen outside the lock, so Open can read the connections between passes.
            for (int Wait = 0; Wait < 10 && !FStop; ++Wait) {
                std::this_thread::sleep_for(100ms);
            }
        }
    }

    const unsigned short FPort;
    // Mutable so the const Open can lock it.
    mutable std::mutex FLock;
    std::vector<TEntry> FConnections;
    std::atomic<bool> FStop{false};
    std::atomic<long> FReopened{0};
    std::thread FThread;
};

// Connections that send as fast as they can: heads far over the limit, and random bytes.
class TNoisyAttack final {
public:
    // Threads of even Number send oversized heads over IPv4, and odd ones random bytes over IPv6.
    // With the two threads main starts, thread 0 does the first and thread 1 the second.
    TNoisyAttack(unsigned short Port, int Threads) {
        for (int Number = 0; Number < Threads; ++Number) {
            FThreads.emplace_back([this, Port, Number] { Run(Port, Number); });
        }
    }
    ~TNoisyAttack() {
        FStop = true;
        for (std::thread& Thread : FThreads) {
            Thread.join();
        }
    }
    long Sent() const { return FSent; }

private:
    void Run(unsigned short Port, int Number) {
        // Builds 200 header lines of 307 to 309 bytes each, about 61.7 KB in all, ending without
        // the blank line that closes a head.
        std::string Oversized = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        for (int Line = 0; Line < 200; ++Line) {
            Oversized += "X-" + std::to_string(Line) + ": " + std::string(300, 'h') + "\r\n";
        }
        std::string Garbage(8192, '\0');
        while (!FStop) {
            // Fresh random bytes for each connection, followed by a blank line so the garbage ends
            // the way a head does.
            for (char& Byte : Garbage) {
                Byte = static_cast<char>(QRandomGenerator::global()->generate());
            }
            TRawConnection Client(Port, Number % 2 == 1);
            Client.Send(Number % 2 == 0 ? Oversized : Garbage + "\r\n\r\n");
            // Waits up to two seconds for the program to close the connection, then counts the
            // request whether or not a reply came.
            Client.ReadUntilClosed(2s);
            ++FSent;
        }
    }

    std::atomic<bool> FStop{false};
    std::atomic<long> FSent{0};
    std::vector<std::thread> FThreads;
};

} // namespace

int main(int argc, char** argv) {
    // Arguments are read by position. A value atoi cannot read becomes 0.
    const int Idle = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int Slow = argc > 2 ? std::atoi(argv[2]) : 50;
    const int Requests = argc > 3 ? std::atoi(argv[3]) : 400;
    const QString ProgramFile =
        argc > 4 ? QString::fromLocal8Bit(argv[4]) : QStringLiteral(VESTLA_PROGRAM);
    // The limit is raised before any connection is opened.
    RaiseDescriptorLimit();
    const auto Deadline = Clock::now() + RunLimit;

    QTemporaryDir Home;
    const unsigned short Port = FreePort();
    // The settings file under the private HOME carries the chosen port. XDG_CONFIG_HOME is removed
    // so the configuration location falls back to HOME's .config.
    QDir().mkpath(Home.filePath(QStringLiteral(".config/Dornika")));
    {
        QFile Settings(Home.filePath(QStringLiteral(".config/Dornika/Vevara.conf")));
        Settings.open(QIODevice::WriteOnly);
        Settings.write(QStringLiteral("[2.0]\nPort=%1\n").arg(Port).toUtf8());
    }
    QProcess Program;
    QProcessEnvironment Environment = QProcessEnvironment::systemEnvironment();
    Environment.insert(QStringLiteral("HOME"), Home.path());
    Environment.insert(QStringLiteral("TMPDIR"), Home.path());
    Environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), Home.path());
    Environment.insert(QStringLiteral("SANE_CONFIG_DIR"), QStringLiteral(VESTLA_SANE_TEST_CONFIG));
    Environment.remove(QStringLiteral("XDG_CONFIG_HOME"));
    Program.setProcessEnvironment(Environment);
    // The program's standard output goes to this process's output, and its standard error is
    // discarded.
    Program.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    Program.setStandardErrorFile(QProcess::nullDevice());
    Program.start(ProgramFile, {QStringLiteral("--headless")});
    if (!Program.waitForStarted(10000)) {
        std::fprintf(stderr, "the program did not start\n");
        return 1;
    }
    bool Ready = false;
    // Up to 200 attempts 50 ms apart are made for a first good reply before anything is measured.
    for (int Attempt = 0; Attempt < 200 && !Ready; ++Attempt) {
        Ready = NormalRequest(Port, false) >= 0;
        if (!Ready) {
            std::this_thread::sleep_for(50ms);
        }
    }
    if (!Ready) {
        std::fprintf(stderr, "the program does not answer on port %u\n", Port);
        return 1;
    }
    const qint64 Pid = Program.processId();
    std::printf("%s --headless, pid %lld, port %u; %d normal GETs per phase, "
                "alternating 127.0.0.1 and [::1]\n",
                ProgramFile.toLocal8Bit().constData(), static_cast<long long>(Pid), Port, Requests);
    std::printf("memory at rest: VmRSS %s\n", ProcStatus(Pid, "VmRSS:").c_str());

    // The baseline is measured before any hostile connection exists.
    const TTimes Alone = Measure(Port, Requests, Deadline);
    std::printf("%-44s p50 %7.2f ms   p99 %7.2f ms   max %7.2f ms   failed %d\n", "alone",
                Alone.P50, Alone.P99, Alone.Max, Alone.Failed);
    ReportPeerLookups(Port, "alone:", 2000);

    TTimes Attacked;
    long Reopened = 0;
    long Noisy = 0;
    std::size_t OpenAtEnd = 0;
    {
        TSilentAttack Silent(Port, Idle, Slow);
        TNoisyAttack Loud(Port, 2);
        // Let the slow ones get their heads going and the program reach its limits.
        std::this_thread::sleep_for(3s);
        Attacked = Measure(Port, Requests, Deadline);
        ReportPeerLookups(Port, "with the hostile connections:", 2000);
        Reopened = Silent.Reopened();
        Noisy = Loud.Sent();
        OpenAtEnd = Silent.Open();
    }
    char Label[128];
    std::snprintf(Label, sizeof(Label), "with %d idle + %d slow-loris + 2 noisy", Idle, Slow);
    std::printf("%-44s p50 %7.2f ms   p99 %7.2f ms   max %7.2f ms   failed %d\n", Label,
                Attacked.P50, Attacked.P99, Attacked.Max, Attacked.Failed);
    std::printf("hostile connections: %zu held open by the attacker at the end, %ld reopened after "
                "the program closed them, %ld oversized or garbage requests\n",
                OpenAtEnd, Reopened, Noisy);
    std::printf("program peak memory: VmHWM %s (VmRSS now %s)\n", ProcStatus(Pid, "VmHWM:").c_str(),
                ProcStatus(Pid, "VmRSS:").c_str());

    // Asks the program to end, and kills it if it has not ended after ten seconds.
    Program.terminate();
    if (!Program.waitForFinished(10000)) {
        Program.kill();
        Program.waitForFinished();
    }
    // Exits 1 when the run passed its time limit; otherwise 1 when any normal request in either
    // phase failed.
    if (Clock::now() > Deadline) {
        std::fprintf(stderr, "the run took longer than %lld s\n",
                     static_cast<long long>(RunLimit.count()));
        return 1;
    }
    return Attacked.Failed + Alone.Failed == 0 ? 0 : 1;
}
