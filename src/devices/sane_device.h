#pragma once

// Private to src/devices: the only header that includes SANE's.

#include "devices/sane_option_rules.h"
#include "devices/sane_trace.h"

#include <QString>
#include <QStringList>
#include <map>
#include <mutex>
#include <optional>
#include <sane/sane.h>
#include <string>
#include <sys/types.h>
#include <vector>

namespace vestla {

// "SANE_STATUS_GOOD" ...
const char* SaneStatusName(SANE_Status Status);

// One open SANE device. Every call is written to the trace. SANE thread only, but for
// CancelFromAnotherThread.
class TSaneDevice final {
public:
    explicit TSaneDevice(TSaneTrace& Trace) : FTrace(Trace) {}
    ~TSaneDevice() { Close(); }
    TSaneDevice(const TSaneDevice&) = delete;
    TSaneDevice& operator=(const TSaneDevice&) = delete;

    SANE_Status Open(const std::string& SaneName);
    void Close();
    bool IsOpen() const { return FHandle != nullptr; }
    const std::string& Name() const { return FName; }

    // Options are looked up by name; an inactive option counts as missing.
    const SANE_Option_Descriptor* Option(const std::string& Name) const;
    QStringList StringList(const std::string& Name) const;
    // The values an INT or FIXED option holding one value allows; nothing for other options.
    std::optional<TNumberConstraint> NumberConstraint(const std::string& Name) const;
    std::optional<std::vector<char>> GetRaw(const std::string& Name);
    SANE_Status SetRaw(const std::string& Name, std::vector<char> Value);
    // INT, FIXED or BOOL options holding one value.
    std::optional<double> GetNumber(const std::string& Name);
    // Sets the allowed value nearest to Wanted.
    SANE_Status SetNumber(const std::string& Name, double Wanted);
    std::optional<QString> GetString(const std::string& Name);
    SANE_Status SetString(const std::string& Name, const QString& Value);
    // Text as a user would type it ("yes", "42", "12.5", "Flatbed"), by the option's type.
    SANE_Status SetFromText(const std::string& Name, const QString& Text);

    SANE_Status Start();
    SANE_Status GetParameters(SANE_Parameters& Parameters);
    // Where a read stands in its frame. SANE's test backend stops its reader with an
    // asynchronous cancel inside the read that brings the frame's last bytes, just when the
    // reader, having written them, ends (maybe inside the allocator, whose lock it would take
    // along). So a frame's last byte is read on its own, once the readers have ended (at most
    // ReaderEndLimit) or else settled as for Cancel; in a frame of unknown size any read may
    // be the last, and the readers are let settle before each.
    enum class TReadPlace { Within, LastByte, UnknownSize };
    SANE_Status Read(unsigned char* Buffer, int MaxLength, int& Length, TReadPlace Place);
    // Lets the reader threads the last Start began settle first (WaitForThreadsToSettle).
    void Cancel();
    // sane_cancel from another thread while this one blocks in a call of the device (SANE
    // allows it); the device stays open.
    void CancelFromAnotherThread();

    void Trace(const QString& Text) const;

private:
    void LoadOptions();
    // Traces Otherwise when they do not settle within ReaderSettleLimit.
    void SettleReaders(const char* Otherwise) const;
    std::vector<pid_t> Readers() const;
    SANE_Status Control(const std::string& Name, SANE_Action Action, void* Value,
                        const QString& ValueText);
    QString ValueText(const SANE_Option_Descriptor& Descriptor, const void* Value) const;

    TSaneTrace& FTrace;
    SANE_Handle FHandle = nullptr;
    std::string FName;
    // The threads the last Start began, while they may still run: until the frame's end or
    // a Cancel. Guarded: CancelFromAnotherThread reads them.
    mutable std::mutex FReadersMutex;
    std::vector<pid_t> FReaders;
    bool FScanning = false; // a Start not followed by the frame's end or a Cancel
    struct TOptionEntry final {
        int Index = 0;
        const SANE_Option_Descriptor* Descriptor = nullptr; // valid while the device is open
    };
    std::map<std::string, TOptionEntry> FOptions;
};

} // namespace vestla
