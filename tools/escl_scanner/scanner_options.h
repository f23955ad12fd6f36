#pragma once

#include <optional>
#include <string>

namespace vestla::escl {

enum class TDocumentFormat { Jpeg, Png, Bmp };

// The command line of escl_scanner; see UsageText() and the top of escl_scanner.cpp.
struct TScannerOptions {
    std::string Address = "127.0.0.1"; // IPv4; every 127.x.y.z is loopback on Linux
    int Port = 0;                      // 0: a free port
    int Lifetime = 0;                  // seconds; 0: until a signal
    std::string Name = "Vestla eSCL Scanner";
    int Sheets = 0; // in the feeder at start
    bool Refill = false;
    int JamAfter = -1; // -1: never
    int DieAfter = -1;
    int SilentAfter = -1;
    int PageDelay = 0; // milliseconds
    bool Busy = false;
    int BusyStatus = 503;
    bool DoorOpen = false;
    bool GreyOnly = false;
    bool Feeder = true;
    bool Duplex = true;
    TDocumentFormat Format = TDocumentFormat::Jpeg;
};

const char* UsageText();

// The options, or an explanation of what is wrong in Error.
std::optional<TScannerOptions> ReadOptions(int argc, char** argv, std::string& Error, bool& Help);

const char* MimeType(TDocumentFormat Format);

} // namespace vestla::escl
