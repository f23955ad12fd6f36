#include "devices/sane_batch.h"

#include "common/on_exit.h"

#include "devices/device_names.h"
#include "devices/page_assembly.h"
#include "devices/sane_option_rules.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <numbers>
#include <sane/saneopts.h>

namespace vestla {

namespace {

// The options this layer sets at every job, in the order they are set: the source first
// (it can change the allowed resolutions and area), the mode before the depth it governs.
const char* const StandardOptions[] = {
    SANE_NAME_SCAN_SOURCE,     SANE_NAME_SCAN_MODE,         SANE_NAME_BIT_DEPTH,
    SANE_NAME_SCAN_RESOLUTION, SANE_NAME_SCAN_X_RESOLUTION, SANE_NAME_SCAN_Y_RESOLUTION,
    SANE_NAME_SCAN_TL_X,       SANE_NAME_SCAN_TL_Y,         SANE_NAME_SCAN_BR_X,
    SANE_NAME_SCAN_BR_Y,
};

bool IsStandardOption(const std::string& Name) {
    for (const char* Standard : StandardOptions) {
        if (Name == Standard)
            return true;
    }
    return false;
}

// Keeps the value the device had before this process first changed the option.
void EnsureSnapshot(TSaneDevice& Device, const std::string& Name, TOptionSnapshot& Snapshot) {
    if (Snapshot.count(Name))
        return;
    if (std::optional<std::vector<char>> Value = Device.GetRaw(Name))
        Snapshot.emplace(Name, std::move(*Value));
}

void Restore(TSaneDevice& Device, const std::string& Name, const TOptionSnapshot& Snapshot) {
    const auto It = Snapshot.find(Name);
    const SANE_Option_Descriptor* Descriptor = Device.Option(Name);
    if (It == Snapshot.end() || !Descriptor)
        return;
    if ((Descriptor->type == SANE_TYPE_INT || Descriptor->type == SANE_TYPE_FIXED) &&
        Descriptor->size == static_cast<SANE_Int>(sizeof(SANE_Word)) &&
        It->second.size() == sizeof(SANE_Word)) {
        // Through the nearest allowed value: another source may allow a smaller area.
        SANE_Word Word;
        std::memcpy(&Word, It->second.data(), sizeof(Word));
        Device.SetNumber(Name, Descriptor->type == SANE_TYPE_FIXED ? SANE_UNFIX(Word) : Word);
        return;
    }
    Device.SetRaw(Name, It->second);
}

void SetSource(TSaneDevice& Device, const TSaneJob& Job, const TOptionSnapshot& Snapshot) {
    if (Job.SourceNotSent) {
        // SANE keeps an earlier job's source across opens: the device's own is put back, and
        // nothing is sent while the device has it.
        const auto Own = Snapshot.find(SANE_NAME_SCAN_SOURCE);
        if (Own == Snapshot.end()) // no source to choose
            return;
        const std::vector<char>& Value = Own->second;
        const QString OwnSource =
            QString::fromUtf8(Value.data(), qsizetype(strnlen(Value.data(), Value.size())));
        if (Device.GetString(SANE_NAME_SCAN_SOURCE) != OwnSource)
            Restore(Device, SANE_NAME_SCAN_SOURCE, Snapshot);
        return;
    }
    const QStringList Entries = Device.StringList(SANE_NAME_SCAN_SOURCE);
    int Index = -1;
    if (Job.Feeder && Job.Duplex)
        Index = FindSourceEntry(Entries, TSourceKind::Duplex);
    if (Job.Feeder && Index < 0)
        Index = FindSourceEntry(Entries, TSourceKind::Feeder);
    if (Index < 0)
        Index = FindSourceEntry(Entries, TSourceKind::Flatbed);
    if (Index >= 0)
        Device.SetString(SANE_NAME_SCAN_SOURCE, Entries[Index]);
    else
        Restore(Device, SANE_NAME_SCAN_SOURCE, Snapshot);
}

void SetModeAndDepth(TSaneDevice& Device, TModeRequest Request, const TOptionSnapshot& Snapshot) {
    const QStringList Entries = Device.StringList(SANE_NAME_SCAN_MODE);
    int Index = -1;
    int Depth = 8;
    switch (Request) {
    case TModeRequest::Keep:
        break;
    case TModeRequest::BlackWhite:
        Index = FindModeEntry(Entries, TModeKind::Lineart);
        Depth = 1;
        if (Index < 0) // no line-art mode: grey at one bit per pixel
            Index = FindModeEntry(Entries, TModeKind::Gray);
        break;
    case TModeRequest::Gray:
        Index = FindModeEntry(Entries, TModeKind::Gray);
        break;
    case TModeRequest::Color:
        Index = FindModeEntry(Entries, TModeKind::Color);
        break;
    }
    if (Index < 0) {
        Restore(Device, SANE_NAME_SCAN_MODE, Snapshot);
        Restore(Device, SANE_NAME_BIT_DEPTH, Snapshot);
        return;
    }
    Device.SetString(SANE_NAME_SCAN_MODE, Entries[Index]);
    // Line-art modes usually switch the depth option off; then there is nothing to set.
    if (Device.SetNumber(SANE_NAME_BIT_DEPTH, Depth) == SANE_STATUS_UNSUPPORTED)
        Restore(Device, SANE_NAME_BIT_DEPTH, Snapshot);
}

// Backends offer one resolution, or a separate horizontal and vertical one.
struct TResolutionOptions {
    std::string XName;
    std::string YName;
};

TResolutionOptions ResolutionOptions(const TSaneDevice& Device) {
    const auto Either = [&](const char* Own) {
        return std::string(Device.Option(Own) ? Own : SANE_NAME_SCAN_RESOLUTION);
    };
    return {Either(SANE_NAME_SCAN_X_RESOLUTION), Either(SANE_NAME_SCAN_Y_RESOLUTION)};
}

void SetResolutions(TSaneDevice& Device, const TSaneJob& Job, const TOptionSnapshot& Snapshot) {
    const auto [XName, YName] = ResolutionOptions(Device);
    for (const char* Name :
         {SANE_NAME_SCAN_RESOLUTION, SANE_NAME_SCAN_X_RESOLUTION, SANE_NAME_SCAN_Y_RESOLUTION}) {
        std::optional<double> Wanted;
        if (Name == XName)
            Wanted = Job.XResolution;
        else if (Name == YName)
            Wanted = Job.YResolution;
        if (Wanted)
            Device.SetNumber(Name, *Wanted);
        else
            Restore(Device, Name, Snapshot);
    }
}

int UnifiedPixelType(const SANE_Parameters& Parameters) {
    const bool Gray = Parameters.format == SANE_FRAME_GRAY;
    const bool Color = Parameters.format == SANE_FRAME_RGB || Parameters.format == SANE_FRAME_RED ||
                       Parameters.format == SANE_FRAME_GREEN ||
                       Parameters.format == SANE_FRAME_BLUE;
    if (Gray && Parameters.depth == 1)
        return 0;
    if (Gray && Parameters.depth == 8)
        return 1;
    if (Gray && Parameters.depth == 16)
        return 2;
    if (Color && Parameters.depth == 8)
        return 3;
    if (Color && Parameters.depth == 16)
        return 4;
    return 5;
}

TDeviceSettings ReadBack(TSaneDevice& Device, const TSaneJob& Job) {
    TDeviceSettings Settings;
    const auto [XName, YName] = ResolutionOptions(Device);
    Settings.XResolution = Device.GetNumber(XName).value_or(0);
    Settings.YResolution = Device.GetNumber(YName).value_or(0);

    Settings.DuplexSupported = OffersDuplex(Device.StringList(SANE_NAME_SCAN_SOURCE));
    if (std::optional<QString> Source = Device.GetString(SANE_NAME_SCAN_SOURCE)) {
        Settings.Source = *Source;
        const TSourceMeaning Meaning = ClassifySource(*Source);
        Settings.FeederEnabled =
            Meaning == TSourceMeaning::Feeder || Meaning == TSourceMeaning::Duplex;
        Settings.DuplexEnabled = Meaning == TSourceMeaning::Duplex;
    } else {
        Settings.FeederEnabled = Job.SheetFed;
    }
    Settings.AutoFeed = Job.AutoFeed && Settings.FeederEnabled;

    Settings.Mode = Device.GetString(SANE_NAME_SCAN_MODE).value_or(QString());
    SANE_Parameters Parameters{};
    if (Device.GetParameters(Parameters) == SANE_STATUS_GOOD) {
        Settings.PixelType = UnifiedPixelType(Parameters);
        Settings.Depth = Parameters.depth;
        // No line-art mode and no one-bit depth (network scanners offer neither).
        if (Job.Mode == TModeRequest::BlackWhite && Parameters.depth != 1) {
            Settings.BlackWhiteFromGray = true;
            Settings.PixelType = 0;
        }
    }
    return Settings;
}

TFrameFormat FrameFormat(SANE_Frame Format) {
    switch (Format) {
    case SANE_FRAME_RGB:
        return TFrameFormat::RGB;
    case SANE_FRAME_RED:
        return TFrameFormat::Red;
    case SANE_FRAME_GREEN:
        return TFrameFormat::Green;
    case SANE_FRAME_BLUE:
        return TFrameFormat::Blue;
    default:
        return TFrameFormat::Gray;
    }
}

QString Failure(const char* Call, SANE_Status Status) {
    return QLatin1String(Call) + QStringLiteral(": ") + QString::fromUtf8(sane_strstatus(Status));
}

} // namespace

std::vector<TSaneDeviceInfo> DiscoverSaneDevices(TSaneTrace& Trace) {
    const SANE_Device** List = nullptr;
    // Network scanners too: the user may have nothing else.
    const SANE_Status Status = sane_get_devices(&List, SANE_FALSE);
    int Count = 0;
    while (Status == SANE_STATUS_GOOD && List && List[Count])
        ++Count;
    if (Trace.Enabled())
        Trace.Line(QStringLiteral("sane_get_devices() = %1 %2")
                       .arg(QLatin1String(SaneStatusName(Status)))
                       .arg(Count)
                       .toStdString());

    std::vector<TSaneDeviceInfo> Devices;
    QStringList Names;
    for (int Index = 0; Index < Count; ++Index) {
        const SANE_Device& Device = *List[Index];
        TSaneDeviceInfo Info;
        Info.SaneName = Device.name ? Device.name : "";
        Info.Type = QString::fromUtf8(Device.type ? Device.type : "");
        QString Name =
            DeviceDisplayName(QString::fromUtf8(Device.vendor ? Device.vendor : ""),
                              QString::fromUtf8(Device.model ? Device.model : ""), Info.Type);
        Names.append(Name.isEmpty() ? QString::fromStdString(Info.SaneName) : Name);
        Devices.push_back(std::move(Info));
    }
    Names = NumberDuplicateNames(Names);
    for (int Index = 0; Index < Count; ++Index)
        Devices[Index].DisplayName = Names[Index];
    return Devices;
}

TScannerCapabilities ReadCapabilities(const TSaneDevice& Device, bool SheetFed) {
    TScannerCapabilities Offered;
    const QStringList Sources = Device.StringList(SANE_NAME_SCAN_SOURCE);
    Offered.Sources = OfferedSources(Sources, SheetFed);
    Offered.Duplex = OffersDuplex(Sources);
    Offered.Modes = OfferedModes(Device.StringList(SANE_NAME_SCAN_MODE));
    // The horizontal one is what the job reports as the page's resolution.
    if (const std::optional<TNumberConstraint> Resolution =
            Device.NumberConstraint(ResolutionOptions(Device).XName))
        Offered.Resolutions = OfferedResolutions(*Resolution);
    return Offered;
}

TDeviceSettings ApplyJob(TSaneDevice& Device, const TSaneJob& Job, TOptionSnapshot& Snapshot) {
    for (const char* Name : StandardOptions)
        EnsureSnapshot(Device, Name, Snapshot);

    SetSource(Device, Job, Snapshot);
    SetModeAndDepth(Device, Job.Mode, Snapshot);
    SetResolutions(Device, Job, Snapshot);
    for (const char* Name :
         {SANE_NAME_SCAN_TL_X, SANE_NAME_SCAN_TL_Y, SANE_NAME_SCAN_BR_X, SANE_NAME_SCAN_BR_Y})
        Restore(Device, Name, Snapshot);
    ApplyBackendOptions(Device, Job.BackendOptions, Snapshot);
    return ReadBack(Device, Job);
}

void ApplyBackendOptions(TSaneDevice& Device, const TBackendOptions& Options,
                         TOptionSnapshot& Snapshot) {
    for (const auto& [Name, Value] : Snapshot) {
        const bool Asked = std::any_of(Options.begin(), Options.end(),
                                       [&](const auto& Option) { return Option.first == Name; });
        // The standard options were set from the job's parameters just before.
        if (!Asked && !IsStandardOption(Name))
            Restore(Device, Name, Snapshot);
    }
    // Named explicitly, so they win over the job's parameters.
    for (const auto& [Name, Value] : Options) {
        EnsureSnapshot(Device, Name, Snapshot);
        Device.SetFromText(Name, Value);
    }
}

namespace {

// Another program (or person) may be using the device; it often frees it within seconds.
// Backends that wait themselves (sane-airscan waits about ten) are not waited for again.
constexpr auto BusyRetryTime = std::chrono::seconds(8);
constexpr auto BusyPause = std::chrono::seconds(1);

// The most one sane_read may deliver: small enough that progress and the watch hear of a
// page often, large enough to cost few calls.
constexpr std::size_t ReadBlock = 256 * 1024;

// How far a page grows between two reports of its lines: about fifty a page, enough for a
// preview that fills in smoothly, few enough to cost its window little.
constexpr int LinesStepPercent = 2;

// Starts the device's next frame, trying again for a while when it is busy. False when a
// stop was requested during a pause.
SANE_Status StartFrame(TSaneDevice& Device, TDeviceWatch& Watch, std::stop_token Stop) {
    const auto Began = std::chrono::steady_clock::now();
    for (;;) {
        // A network scanner feeds one more sheet for a scan started after the stop.
        if (Stop.stop_requested())
            return SANE_STATUS_CANCELLED;
        Watch.Starting();
        const SANE_Status Status = Device.Start();
        if (Status != SANE_STATUS_DEVICE_BUSY ||
            std::chrono::steady_clock::now() - Began >= BusyRetryTime)
            return Status;
        Watch.Idle();
        std::mutex Mutex;
        std::condition_variable_any Pause;
        std::unique_lock Lock(Mutex);
        Pause.wait_for(Lock, Stop, BusyPause, [] { return false; });
        if (Stop.stop_requested())
            return SANE_STATUS_CANCELLED;
    }
}

} // namespace

TPageOutcome ReadPage(TSaneDevice& Device, TDeviceWatch& Watch, const TPageReports& Reports,
                      std::stop_token Stop) {
    TPageOutcome Outcome; // failed until a page is complete
    // However the page ends, no device call runs any more.
    const TOnExit NoCallRuns([&Watch] { Watch.Idle(); });
    const auto Fail = [&](const char* Call, SANE_Status Status) {
        Outcome.Status = Status;
        Outcome.Error = Failure(Call, Status);
        return Outcome;
    };
    // The caller's event failed and ends the acquisition: the rest of the page is not wanted.
    const auto EndedByReport = [&] {
        Outcome.Status = SANE_STATUS_CANCELLED;
        Outcome.Error = QStringLiteral("ended by an acquisition event");
        return Outcome;
    };
    const auto Told = [](const auto& Report, const auto&... Arguments) {
        return !Report || Report(Arguments...);
    };
    std::vector<TFrame> Frames;
    qint64 Expected = 0;
    qint64 Received = 0;
    int LastPercent = -1;
    for (;;) {
        // Until the device tells the page's size, nobody knows how far it is.
        if (Frames.empty() && !Told(Reports.Progress, -1))
            return EndedByReport();
        SANE_Status Status = StartFrame(Device, Watch, Stop);
        if (Status == SANE_STATUS_NO_DOCS && Frames.empty()) {
            Outcome.Kind = TPageOutcome::TKind::NoMorePages;
            return Outcome;
        }
        if (Status != SANE_STATUS_GOOD)
            return Fail("sane_start", Status);
        Watch.Received(); // a network device sends the whole page before sane_start returns
        SANE_Parameters Parameters{};
        Status = Device.GetParameters(Parameters);
        if (Status != SANE_STATUS_GOOD)
            return Fail("sane_get_parameters", Status);
        TFrame Frame;
        Frame.Format = FrameFormat(Parameters.format);
        Frame.Depth = Parameters.depth;
        Frame.PixelsPerLine = Parameters.pixels_per_line;
        Frame.BytesPerLine = Parameters.bytes_per_line;
        const qint64 FrameBytes =
            Parameters.lines > 0 ? qint64(Parameters.bytes_per_line) * Parameters.lines : 0;
        if (FrameBytes > 0) {
            // The whole frame at once: the reads fill it without moving it.
            Frame.Data.Reserve(std::size_t(FrameBytes) + ReadBlock);
            if (Frames.empty()) // a three-pass page announces three frames of this size
                Expected = Frame.Format == TFrameFormat::Gray || Frame.Format == TFrameFormat::RGB
                               ? FrameBytes
                               : 3 * FrameBytes;
        }
        const int PageLines = std::max(0, Parameters.lines);
        int LinesTold = 0;
        int LinesPercent = 0; // the percent at which the lines were last told
        // A frame of unknown height has no percent: its lines are told as often as those of
        // an A4-shaped page (the square root of two times as tall as wide).
        const int UnknownHeightStep =
            std::max(1, static_cast<int>(Frame.PixelsPerLine * std::numbers::sqrt2 *
                                         LinesStepPercent / 100));
        // Only lines not told before; none while nobody wants them.
        const auto TellLines = [&] {
            if (!Reports.LinesRead)
                return true;
            const QImage Lines = LinesSoFar(Frame);
            if (Lines.height() <= LinesTold)
                return true;
            LinesTold = Lines.height();
            return Reports.LinesRead(Lines, PageLines);
        };
        for (;;) {
            if (Stop.stop_requested())
                return Fail("sane_read", SANE_STATUS_CANCELLED);
            int Length = 0;
            Frame.Data.Reserve(ReadBlock);
            // The last byte of a frame of known size is read on its own (TSaneDevice::Read).
            const qint64 Remaining = FrameBytes - qint64(Frame.Data.Size());
            using TReadPlace = TSaneDevice::TReadPlace;
            const TReadPlace Place = FrameBytes <= 0  ? TReadPlace::UnknownSize
                                     : Remaining == 1 ? TReadPlace::LastByte
                                                      : TReadPlace::Within;
            const int MaxLength = static_cast<int>(
                Remaining > 1 ? std::min(qint64(ReadBlock), Remaining - 1) : qint64(ReadBlock));
            Watch.Waiting();
            Status = Device.Read(Frame.Data.End(), MaxLength, Length, Place);
            if (Status == SANE_STATUS_EOF) {
                if (!TellLines())
                    return EndedByReport();
                break;
            }
            if (Status != SANE_STATUS_GOOD)
                return Fail("sane_read", Status);
            Watch.Received();
            Frame.Data.Grew(std::size_t(Length));
            Received += Length;
            if (Expected > 0) {
                const int Percent =
                    static_cast<int>(std::min<qint64>(100, Received * 100 / Expected));
                if (Percent > LastPercent) {
                    LastPercent = Percent;
                    if (!Told(Reports.Progress, Percent))
                        return EndedByReport();
                    if (Percent >= LinesPercent + LinesStepPercent) {
                        LinesPercent = Percent;
                        if (!TellLines())
                            return EndedByReport();
                    }
                }
            } else if (Reports.LinesRead && Frame.BytesPerLine > 0 &&
                       qint64(Frame.Data.Size() / Frame.BytesPerLine) >=
                           qint64(LinesTold) + UnknownHeightStep) {
                if (!TellLines())
                    return EndedByReport();
            }
        }
        const bool Last = Parameters.last_frame;
        Frames.push_back(std::move(Frame));
        if (Last)
            break;
    }
    Outcome.Image = AssemblePage(std::move(Frames), Outcome.Error);
    if (!Outcome.Image.isNull())
        Outcome.Kind = TPageOutcome::TKind::Page;
    return Outcome;
}

} // namespace vestla
