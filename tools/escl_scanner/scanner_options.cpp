/*
 * Reads the escl_scanner command line into TScannerOptions, and holds the tool's usage text and
 * the MIME type of each document format. ReadOptions walks argv once from left to right. A switch
 * that takes a value consumes the next argument, and a plain switch only sets a flag. The first
 * bad or unknown argument stops the walk and leaves an explanation in Error. Numbers go through
 * ReadInt, which accepts only a whole decimal string within the switch's bounds, and after the
 * walk a device without a feeder is also made one-sided.
 */
#include "scanner_options.h"

#include <arpa/inet.h>
#include <charconv>
#include <cstring>

namespace vestla::escl {

// Printed for --help; the raw string keeps its line breaks and indentation exactly as laid out
// here.
const char* UsageText() {
    return R"(usage: escl_scanner [switches]
An eSCL (AirScan) network scanner on a loopback address for tests. Prints its base
URL (http://ADDRESS:PORT/eSCL) as the first line on standard output, one line per
request on standard error (stamped with the wall clock in Unix seconds), and ends on
SIGTERM or SIGINT.

  --address A        listen on IPv4 address A (default 127.0.0.1; on Linux every
                     127.x.y.z is loopback, so a test can move the device to another
                     address, as DHCP does)
  --port N           listen on port N; 0 (the default) takes a free port
  --lifetime S       end by itself after S seconds (0, the default: no bound)
  --name NAME        the device's make and model (pwg:MakeAndModel)
  --sheets N         sheets in the feeder at start (default 0: the feeder is empty)
  --refill           every feeder job finds --sheets sheets again
  --jam-after N      the feeder jams once N pages have been delivered: the next feeder
                     page answers 409 and ScannerStatus says ScannerAdfJam from then on
  --die-after N      the device vanishes after page N: the process ends once that page
                     is written (0: at the first page request); later connections are
                     refused, one open is closed
  --silent-after N   from the request for page N+1 on, every request is read and never
                     answered, as when the network is lost without a reset (the process
                     still ends with --lifetime or a signal)
  --page-delay MS    each page (flatbed and feeder) and a jam take MS milliseconds to
                     "scan" before NextDocument answers
  --busy             in use by someone else: ScannerStatus says Processing, new jobs are
                     refused with --busy-status
  --busy-status C    the HTTP status refusing a job when --busy: 503 (default; sane-airscan
                     retries for about 10 s) or 409 (it gives up at once)
  --door-open        the feeder's cover is open: ScannerAdfDoorOpen, feeder jobs get 409
  --grey-only        colour modes Grayscale8 and BlackAndWhite1 only (no RGB24); SANE
                     sees mode Gray only, as sane-airscan drops BlackAndWhite1 anyway
  --no-feeder        a flatbed only (no Adf element)
  --no-duplex        a feeder that scans one side only
  --format F         the document format offered and sent: jpeg (default), png or bmp
  --help             this text

Pages count from 1 over the device's life, every source together: --jam-after,
--die-after and --silent-after count them, and each page shows its number as a row of
ten black-or-white cells (binary, most significant first, 20 mm below the top edge,
15 mm from the left, each cell 15 mm wide and 20 mm high with 3 mm between them)
above as many thin bars (at most 40), then lines of text-like marks.
)";
}

namespace {

// True only when all of Text is one decimal integer that fits an int and lies in Min..Max;
// from_chars takes an optional minus but no plus or spaces. "12x" fails on Rest and "99999999999"
// fails on Error. Value may already hold the parsed number when the range test fails, so a caller
// must drop it on false.
bool ReadInt(const char* Text, int Min, int Max, int& Value) {
    const char* End = Text + std::strlen(Text);
    const auto [Rest, Error] = std::from_chars(Text, End, Value);
    return Error == std::errc() && Rest == End && Value >= Min && Value <= Max;
}

} // namespace

std::optional<TScannerOptions> ReadOptions(int argc, char** argv, std::string& Error, bool& Help) {
    TScannerOptions Options;
    Help = false;
    // The bound for the counting switches and --lifetime, well inside the range of int.
    constexpr int Large = 1'000'000;
    for (int Index = 1; Index < argc; ++Index) {
        const std::string Argument = argv[Index];
        // The argument after this one, or null at the end of argv; only switches that take a value
        // read it, and they move Index past it themselves.
        const char* Value = Index + 1 < argc ? argv[Index + 1] : nullptr;
        // Parses Value into Target within Min..Max and consumes it; for "--port 70000" it sets
        // Error to "--port needs a number from 0 to 65535" and returns false.
        auto Number = [&](int Min, int Max, int& Target) {
            if (!Value || !ReadInt(Value, Min, Max, Target)) {
                Error = Argument + " needs a number from " + std::to_string(Min) + " to " +
                        std::to_string(Max);
                return false;
            }
            ++Index;
            return true;
        };
        // Help wins at once: the options read so far are returned, and the rest of the line is
        // neither read nor checked, so "--help --bogus" succeeds.
        if (Argument == "--help" || Argument == "-h") {
            Help = true;
            return Options;
        } else if (Argument == "--address") {
            // inet_pton returns 1 only for a full dotted IPv4 address; the text itself is kept,
            // not Parsed.
            in_addr Parsed{};
            if (!Value || inet_pton(AF_INET, Value, &Parsed) != 1) {
                Error = "--address needs an IPv4 address such as 127.0.0.2";
                return std::nullopt;
            }
            Options.Address = Value;
            ++Index;
        } else if (Argument == "--port") {
            if (!Number(0, 65535, Options.Port))
                return std::nullopt;
        } else if (Argument == "--lifetime") {
            if (!Number(0, Large, Options.Lifetime))
                return std::nullopt;
        } else if (Argument == "--name") {
            // A missing name and an empty name are rejected alike.
            if (!Value || !*Value) {
                Error = "--name needs a name";
                return std::nullopt;
            }
            Options.Name = Value;
            ++Index;
        } else if (Argument == "--sheets") {
            if (!Number(0, Large, Options.Sheets))
                return std::nullopt;
        } else if (Argument == "--refill") {
            Options.Refill = true;
        } else if (Argument == "--jam-after") {
            if (!Number(0, Large, Options.JamAfter))
                return std::nullopt;
        } else if (Argument == "--die-after") {
            if (!Number(0, Large, Options.DieAfter))
                return std::nullopt;
        } else if (Argument == "--silent-after") {
            if (!Number(0, Large, Options.SilentAfter))
                return std::nullopt;
        } else if (Argument == "--page-delay") {
            // Milliseconds, at most one hour.
            if (!Number(0, 3'600'000, Options.PageDelay))
                return std::nullopt;
        } else if (Argument == "--busy") {
            Options.Busy = true;
        } else if (Argument == "--busy-status") {
            // Any HTTP client or server error code is taken, not only the 503 and 409 that the
            // usage text names.
            if (!Number(400, 599, Options.BusyStatus))
                return std::nullopt;
        } else if (Argument == "--door-open") {
            Options.DoorOpen = true;
        } else if (Argument == "--grey-only") {
            Options.GreyOnly = true;
        } else if (Argument == "--no-feeder") {
            Options.Feeder = false;
        } else if (Argument == "--no-duplex") {
            Options.Duplex = false;
        } else if (Argument == "--format") {
            // A missing value becomes the empty string, which falls through to the error below.
            const std::string Format = Value ? Value : "";
            if (Format == "jpeg") {
                Options.Format = TDocumentFormat::Jpeg;
            } else if (Format == "png") {
                Options.Format = TDocumentFormat::Png;
            } else if (Format == "bmp") {
                Options.Format = TDocumentFormat::Bmp;
            } else {
                Error = "--format needs jpeg, png or bmp";
                return std::nullopt;
            }
            ++Index;
        } else {
            Error = "unknown argument " + Argument;
            return std::nullopt;
        }
    }
    // Done after the loop, so --no-feeder turns duplex off whether it comes before or after
    // --no-duplex; no switch turns Duplex back on.
    if (!Options.Feeder)
        Options.Duplex = false;
    return Options;
}

const char* MimeType(TDocumentFormat Format) {
    switch (Format) {
    case TDocumentFormat::Jpeg:
        return "image/jpeg";
    case TDocumentFormat::Png:
        return "image/png";
    case TDocumentFormat::Bmp:
        return "application/bmp"; // as sane-airscan names it
    }
    // Reached only for a value outside the three enumerators, such as one made by a cast.
    return "application/octet-stream";
}

} // namespace vestla::escl
