// The server's whole request path, bytes in and reply out, without sockets: request framing,
// the HTTP layer, the Host check, the handlers, the command reader and the log lines.
#include "fuzz_log.h"
#include "server/request_probe.h"

#include <QCoreApplication>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

using namespace vestla;

struct TFixture {
    TFixture() : Server(std::make_shared<fuzz::TFormattingLog>(), 19966), Probe(Server) {
        Server.SetOnError([](const QString&, const QString&) {});
        // Every other command finds the queue full.
        Server.SetOnScanCommand([this](const TScanCommand&) {
            return TEnqueueResult{.Queued = (++Commands % 2) == 0, .JobId = {}};
        });
    }

    int Argc = 1;
    char Name[16] = "request_fuzzer";
    char* Argv[2] = {Name, nullptr};
    QCoreApplication Application{Argc, Argv};
    TScanServer Server;
    TRequestProbe Probe;
    long Commands = 0;
};

TFixture& Fixture() {
    static TFixture Made;
    return Made;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    TFixture& Made = Fixture();
    const std::string Reply =
        Made.Probe.Answer(std::string_view(reinterpret_cast<const char*>(Data), Size));
    if (!Reply.empty() && !Reply.starts_with("HTTP/1.1 ")) {
        std::fprintf(stderr, "not an HTTP reply: %s\n", Reply.c_str());
        std::abort();
    }
    // Failures reach the main thread's queue; deliver them so nothing piles up.
    QCoreApplication::sendPostedEvents();
    return 0;
}
