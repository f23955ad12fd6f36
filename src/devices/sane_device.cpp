/*
 * Wraps one open SANE handle: it opens and closes the device, caches its option descriptors by
 * name, converts option values to and from numbers, strings and raw bytes, and drives a scan
 * through Start, GetParameters, Read and Cancel. Every SANE call goes through a method that writes
 * it to the trace. Options are found through FOptions, which LoadOptions rebuilds on open and
 * whenever a set reports SANE_INFO_RELOAD_OPTIONS. Start records the reader threads the backend
 * began. Read, Cancel and CancelFromAnotherThread wait on those threads before calling into SANE,
 * and FScanning tracks whether such a wait is still needed.
 */
#include "devices/sane_device.h"

#include "devices/device_watch.h"
#include "devices/reader_threads.h"

#include "common/termination_handlers.h"

#include <cstring>

namespace vestla {

// Values outside the listed statuses fall through to "SANE_STATUS_UNKNOWN" instead of returning
// null.
const char* SaneStatusName(SANE_Status Status) {
    switch (Status) {
    case SANE_STATUS_GOOD:
        return "SANE_STATUS_GOOD";
    case SANE_STATUS_UNSUPPORTED:
        return "SANE_STATUS_UNSUPPORTED";
    case SANE_STATUS_CANCELLED:
        return "SANE_STATUS_CANCELLED";
    case SANE_STATUS_DEVICE_BUSY:
        return "SANE_STATUS_DEVICE_BUSY";
    case SANE_STATUS_INVAL:
        return "SANE_STATUS_INVAL";
    case SANE_STATUS_EOF:
        return "SANE_STATUS_EOF";
    case SANE_STATUS_JAMMED:
        return "SANE_STATUS_JAMMED";
    case SANE_STATUS_NO_DOCS:
        return "SANE_STATUS_NO_DOCS";
    case SANE_STATUS_COVER_OPEN:
        return "SANE_STATUS_COVER_OPEN";
    case SANE_STATUS_IO_ERROR:
        return "SANE_STATUS_IO_ERROR";
    case SANE_STATUS_NO_MEM:
        return "SANE_STATUS_NO_MEM";
    case SANE_STATUS_ACCESS_DENIED:
        return "SANE_STATUS_ACCESS_DENIED";
    }
    return "SANE_STATUS_UNKNOWN";
}

namespace {

const char* FrameName(SANE_Frame Format) {
    switch (Format) {
    case SANE_FRAME_GRAY:
        return "GRAY";
    case SANE_FRAME_RGB:
        return "RGB";
    case SANE_FRAME_RED:
        return "RED";
    case SANE_FRAME_GREEN:
        return "GREEN";
    case SANE_FRAME_BLUE:
        return "BLUE";
    }
    return "OTHER";
}

// Only options holding exactly one word count, so INT or FIXED arrays are handled as raw bytes.
bool IsScalarNumber(const SANE_Option_Descriptor& Descriptor) {
    return (Descriptor.type == SANE_TYPE_INT || Descriptor.type == SANE_TYPE_FIXED ||
            Descriptor.type == SANE_TYPE_BOOL) &&
           Descriptor.size == static_cast<SANE_Int>(sizeof(SANE_Word));
}

// FIXED words are 16.16 fixed-point in SANE, so the word 98304 reads as 1.5; INT and BOOL words
// are taken as they are.
double WordToNumber(const SANE_Option_Descriptor& Descriptor, SANE_Word Word) {
    return Descriptor.type == SANE_TYPE_FIXED ? SANE_UNFIX(Word) : double(Word);
}

SANE_Word NumberToWord(const SANE_Option_Descriptor& Descriptor, double Value) {
    return Descriptor.type == SANE_TYPE_FIXED ? SANE_FIX(Value) : SANE_Word(Value);
}

// Range bounds and quant, and list entries, are converted with the option's own type, so FIXED
// limits come out as real numbers. Integer marks INT and BOOL options, so NearestAllowed rounds
// them. Any other constraint leaves the default Kind.
TNumberConstraint ConstraintOf(const SANE_Option_Descriptor& Descriptor) {
    TNumberConstraint Constraint;
    Constraint.Integer = Descriptor.type != SANE_TYPE_FIXED;
    if (Descriptor.constraint_type == SANE_CONSTRAINT_RANGE && Descriptor.constraint.range) {
        const SANE_Range& Range = *Descriptor.constraint.range;
        Constraint.Kind = TNumberConstraint::TKind::Range;
        Constraint.Min = WordToNumber(Descriptor, Range.min);
        Constraint.Max = WordToNumber(Descriptor, Range.max);
        Constraint.Quant = WordToNumber(Descriptor, Range.quant);
    } else if (Descriptor.constraint_type == SANE_CONSTRAINT_WORD_LIST &&
               Descriptor.constraint.word_list) {
        const SANE_Word* List = Descriptor.constraint.word_list;
        Constraint.Kind = TNumberConstraint::TKind::List;
        // A SANE word list holds its length in element 0, so {3, 75, 150, 300} yields the three
        // values 75, 150 and 300.
        for (SANE_Word Index = 1; Index <= List[0]; ++Index)
            Constraint.Values.push_back(WordToNumber(Descriptor, List[Index]));
    }
    return Constraint;
}

constexpr const char* CancelledAllTheSame =
    "the device's reader did not settle; cancelled all the same";

QString Quoted(const char* Text) {
    // A null text prints as "" rather than being passed on to fromUtf8.
    return QLatin1Char('"') + QString::fromUtf8(Text ? Text : "") + QLatin1Char('"');
}

} // namespace

// Converting to UTF-8 only when tracing is on keeps disabled tracing cheap.
void TSaneDevice::Trace(const QString& Text) const {
    if (FTrace.Enabled())
        FTrace.Line(Text.toUtf8().toStdString());
}

SANE_Status TSaneDevice::Open(const std::string& SaneName) {
    // Closing first means a second Open releases the previous handle. After a failed open the
    // object is left closed.
    Close();
    SANE_Handle Handle = nullptr;
    const SANE_Status Status = sane_open(SaneName.c_str(), &Handle);
    Trace(QStringLiteral("sane_open(%1) = %2")
              .arg(Quoted(SaneName.c_str()), QLatin1String(SaneStatusName(Status))));
    if (Status != SANE_STATUS_GOOD)
        return Status;
    FHandle = Handle;
    FName = SaneName;
    LoadOptions();
    return Status;
}

void TSaneDevice::Close() {
    if (!FHandle)
        return;
    if (FScanning) // a scan still runs: its reader is stopped the careful way
        Cancel();
    sane_close(FHandle);
    Trace(QStringLiteral("sane_close()"));
    FHandle = nullptr;
    FName.clear();
    FOptions.clear();
}

void TSaneDevice::LoadOptions() {
    FOptions.clear();
    SANE_Int Count = 0;
    // Option 0 holds the option count, which includes option 0 itself.
    const SANE_Status Status =
        sane_control_option(FHandle, 0, SANE_ACTION_GET_VALUE, &Count, nullptr);
    Trace(QStringLiteral("sane_control_option(0, GET) = %1 %2")
              .arg(QLatin1String(SaneStatusName(Status)))
              .arg(Count));
    if (Status != SANE_STATUS_GOOD)
        return;
    // The loop starts at 1 because 0 is the count. Group headers and nameless options are skipped,
    // and emplace keeps the first index when two options share a name.
    for (SANE_Int Index = 1; Index < Count; ++Index) {
        const SANE_Option_Descriptor* Descriptor = sane_get_option_descriptor(FHandle, Index);
        Trace(QStringLiteral("sane_get_option_descriptor(%1) = %2")
                  .arg(Index)
                  .arg(Descriptor ? Quoted(Descriptor->name) : QStringLiteral("null")));
        if (Descriptor && Descriptor->name && *Descriptor->name &&
            Descriptor->type != SANE_TYPE_GROUP)
            FOptions.emplace(Descriptor->name, TOptionEntry{Index, Descriptor});
    }
}

// Returns null both for unknown names and for options the backend currently marks inactive, so
// every caller treats an inactive option as missing.
const SANE_Option_Descriptor* TSaneDevice::Option(const std::string& Name) const {
    const auto It = FOptions.find(Name);
    if (It == FOptions.end())
        return nullptr;
    // SANE keeps the descriptor at its address while the device is open and updates it there.
    const SANE_Option_Descriptor* Descriptor = It->second.Descriptor;
    return SANE_OPTION_IS_ACTIVE(Descriptor->cap) ? Descriptor : nullptr;
}

// Yields an empty list unless the option is an active string option with a string-list constraint;
// SANE ends that list with a null pointer.
QStringList TSaneDevice::StringList(const std::string& Name) const {
    QStringList Entries;
    const SANE_Option_Descriptor* Descriptor = Option(Name);
    if (Descriptor && Descriptor->type == SANE_TYPE_STRING &&
        Descriptor->constraint_type == SANE_CONSTRAINT_STRING_LIST) {
        for (const SANE_String_Const* Entry = Descriptor->constraint.string_list; *Entry; ++Entry)
            Entries.append(QString::fromUtf8(*Entry));
    }
    return Entries;
}

std::optional<TNumberConstraint> TSaneDevice::NumberConstraint(const std::string& Name) const {
    const SANE_Option_Descriptor* Descriptor = Option(Name);
    // BOOL options pass IsScalarNumber but are excluded here, so only INT and FIXED options get a
    // constraint.
    if (!Descriptor || !IsScalarNumber(*Descriptor) || Descriptor->type == SANE_TYPE_BOOL)
        return std::nullopt;
    return ConstraintOf(*Descriptor);
}

// Used only for the trace. It shows a string quoted, a single-word number converted by its type,
// and anything else by its byte size.
QString TSaneDevice::ValueText(const SANE_Option_Descriptor& Descriptor, const void* Value) const {
    if (!Value)
        return {};
    if (Descriptor.type == SANE_TYPE_STRING)
        return Quoted(static_cast<const char*>(Value));
    if (IsScalarNumber(Descriptor)) {
        SANE_Word Word;
        std::memcpy(&Word, Value, sizeof(Word));
        return QString::number(WordToNumber(Descriptor, Word));
    }
    return QStringLiteral("[%1 bytes]").arg(Descriptor.size);
}

SANE_Status TSaneDevice::Control(const std::string& Name, SANE_Action Action, void* Value,
                                 const QString& Text) {
    // The iterator is used only after Option succeeds, which implies the name was found, so It is
    // valid at the sane_control_option call.
    const auto It = FOptions.find(Name);
    const SANE_Option_Descriptor* Descriptor = Option(Name);
    if (!FHandle || !Descriptor)
        return SANE_STATUS_UNSUPPORTED;
    SANE_Int Info = 0;
    const SANE_Status Status = sane_control_option(FHandle, It->second.Index, Action, Value, &Info);
    const bool Get = Action == SANE_ACTION_GET_VALUE;
    Trace(QStringLiteral("sane_control_option(%1, %2%3) = %4%5")
              .arg(Quoted(Name.c_str()), Get ? QStringLiteral("GET") : QStringLiteral("SET"),
                   Get ? QString() : QLatin1Char(' ') + Text, QLatin1String(SaneStatusName(Status)),
                   Get && Status == SANE_STATUS_GOOD
                       ? QLatin1Char(' ') + ValueText(*Descriptor, Value)
                       : QString()));
    // A set can change which options exist or where their descriptors are, so the map is rebuilt.
    // This happens after the trace line, which still reads the old Descriptor.
    if (Status == SANE_STATUS_GOOD && (Info & SANE_INFO_RELOAD_OPTIONS))
        LoadOptions();
    return Status;
}

std::optional<std::vector<char>> TSaneDevice::GetRaw(const std::string& Name) {
    const SANE_Option_Descriptor* Descriptor = Option(Name);
    if (!Descriptor || !SANE_OPTION_IS_SETTABLE(Descriptor->cap) || Descriptor->size <= 0)
        return std::nullopt;
    // The buffer is exactly the descriptor's size, as SANE requires for a get.
    std::vector<char> Value(Descriptor->size);
    if (Control(Name, SANE_ACTION_GET_VALUE, Value.data(), {}) != SANE_STATUS_GOOD)
        return std::nullopt;
    return Value;
}

SANE_Status TSaneDevice::SetRaw(const std::string& Name, std::vector<char> Value) {
    const SANE_Option_Descriptor* Descriptor = Option(Name);
    if (!Descriptor || !SANE_OPTION_IS_SETTABLE(Descriptor->cap))
        return SANE_STATUS_UNSUPPORTED;
    // Resizing to the descriptor size zero-pads short input and cuts long input. For strings, the
    // last byte is then forced to zero so the value stays terminated.
    Value.resize(Descriptor->size);
    if (Descriptor->type == SANE_TYPE_STRING && !Value.empty())
        Value.back() = '\0';
    const QString Text = ValueText(*Descriptor, Value.data());
    return Control(Name, SANE_ACTION_SET_VALUE, Value.data(), Text);
}

std::optional<double> TSaneDevice::GetNumber(const std::string& Name) {
    const SANE_Option_Descriptor* Descriptor = Option(Name);
    if (!Descriptor || !IsScalarNumber(*Descriptor))
        return std::nullopt;
    SANE_Word Word = 0;
    if (Control(Name, SANE_ACTION_GET_VALUE, &Word, {}) != SANE_STATUS_GOOD)
        return std::nullopt;
    return WordToNumber(*Descriptor, Word);
}

SANE_Status TSaneDevice::SetNumber(const std::string& Name, double Wanted) {
    const SANE_Option_Descriptor* Descriptor = Option(Name);
    if (!Descriptor || !IsScalarNumber(*Descriptor) || !SANE_OPTION_IS_SETTABLE(Descriptor->cap))
        return SANE_STATUS_UNSUPPORTED;
    // BOOL takes any nonzero value as true. Other types are snapped to the nearest allowed value
    // first: with range 0..10 and quant 3, a wanted 10 is set as 9.
    SANE_Word Word =
        Descriptor->type == SANE_TYPE_BOOL
            ? (Wanted != 0 ? SANE_TRUE : SANE_FALSE)
            : NumberToWord(*Descriptor, NearestAllowed(Wanted, ConstraintOf(*Descriptor)));
    return Control(Name, SANE_ACTION_SET_VALUE, &Word, ValueText(*Descriptor, &Word));
}

std::optional<QString> TSaneDevice::GetString(const std::string& Name) {
    const SANE_Option_Descriptor* Descriptor = Option(Name);
    if (!Descriptor || Descriptor->type != SANE_TYPE_STRING || Descriptor->size <= 0)
        return std::nullopt;
    // One extra zero byte keeps the text terminated even when the backend fills all size bytes.
    std::vector<char> Value(Descriptor->size + 1, '\0');
    if (Control(Name, SANE_ACTION_GET_VALUE, Value.data(), {}) != SANE_STATUS_GOOD)
        return std::nullopt;
    return QString::fromUtf8(Value.data());
}

SANE_Status TSaneDevice::SetString(const std::string& Name, const QString& Value) {
    const SANE_Option_Descriptor* Descriptor = Option(Name);
    if (!Descriptor || Descriptor->type != SANE_TYPE_STRING || Descriptor->size <= 0 ||
        !SANE_OPTION_IS_SETTABLE(Descriptor->cap))
        return SANE_STATUS_UNSUPPORTED;
    const QByteArray Utf8 = Value.toUtf8();
    // The text is cut to size minus one bytes, and the zero-filled buffer supplies the terminator.
    std::vector<char> Buffer(Descriptor->size, '\0');
    std::memcpy(Buffer.data(), Utf8.constData(), std::min<size_t>(Utf8.size(), Buffer.size() - 1));
    return Control(Name, SANE_ACTION_SET_VALUE, Buffer.data(), Quoted(Buffer.data()));
}

SANE_Status TSaneDevice::SetFromText(const std::string& Name, const QString& Text) {
    const SANE_Option_Descriptor* Descriptor = Option(Name);
    if (!Descriptor)
        return SANE_STATUS_UNSUPPORTED;
    switch (Descriptor->type) {
    case SANE_TYPE_BOOL: {
        // Any text other than yes, true, on or 1 (ignoring case and surrounding spaces) sets the
        // option to false.
        const QString Lower = Text.trimmed().toLower();
        const bool On = Lower == QLatin1String("yes") || Lower == QLatin1String("true") ||
                        Lower == QLatin1String("on") || Lower == QLatin1String("1");
        return SetNumber(Name, On ? 1 : 0);
    }
    case SANE_TYPE_INT:
    case SANE_TYPE_FIXED: {
        bool Ok = false;
        const double Value = Text.trimmed().toDouble(&Ok);
        // Text that does not parse as a number returns SANE_STATUS_INVAL without calling the
        // backend.
        return Ok ? SetNumber(Name, Value) : SANE_STATUS_INVAL;
    }
    case SANE_TYPE_STRING:
        return SetString(Name, Text);
    case SANE_TYPE_BUTTON:
        // A button takes no value; setting it presses it.
        return Control(Name, SANE_ACTION_SET_VALUE, nullptr, {});
    default:
        return SANE_STATUS_UNSUPPORTED;
    }
}

SANE_Status TSaneDevice::Start() {
    // The thread list is taken before sane_start so that NewThreads can pick out the threads the
    // call began.
    const std::vector<pid_t> Before = ProcessThreads();
    const SANE_Status Status = sane_start(FHandle);
    {
        std::lock_guard Lock(FReadersMutex);
        FReaders = NewThreads(Before);
    }
    // No reader starts for an empty feeder.
    FScanning = Status != SANE_STATUS_NO_DOCS;
    // Backends start their reader threads here; some reset SIGTERM as they do.
    RestoreTerminationHandlers();
    Trace(QStringLiteral("sane_start() = %1").arg(QLatin1String(SaneStatusName(Status))));
    return Status;
}

SANE_Status TSaneDevice::GetParameters(SANE_Parameters& Parameters) {
    const SANE_Status Status = sane_get_parameters(FHandle, &Parameters);
    Trace(QStringLiteral("sane_get_parameters() = %1 format=%2 last_frame=%3 bytes_per_line=%4 "
                         "pixels_per_line=%5 lines=%6 depth=%7")
              .arg(QLatin1String(SaneStatusName(Status)))
              .arg(QLatin1String(FrameName(Parameters.format)))
              .arg(Parameters.last_frame)
              .arg(Parameters.bytes_per_line)
              .arg(Parameters.pixels_per_line)
              .arg(Parameters.lines)
              .arg(Parameters.depth));
    return Status;
}

SANE_Status TSaneDevice::Read(unsigned char* Buffer, int MaxLength, int& Length, TReadPlace Place) {
    // Reads within a frame go straight to SANE. A LastByte read first waits up to ReaderEndLimit
    // for the readers to end, then falls back to settling them. An UnknownSize read always settles
    // them, since Ended stays false.
    if (FScanning && Place != TReadPlace::Within) {
        const bool Ended =
            Place == TReadPlace::LastByte && WaitForThreadsToEnd(Readers(), ReaderEndLimit);
        if (!Ended)
            SettleReaders("the device's reader did not settle; read all the same");
    }
    SANE_Int Got = 0;
    const SANE_Status Status = sane_read(FHandle, Buffer, MaxLength, &Got);
    // The reader thread has run by the time it delivers data.
    RestoreTerminationHandlers();
    // Length is 0 on any status but GOOD, including EOF.
    Length = Status == SANE_STATUS_GOOD ? Got : 0;
    if (Status == SANE_STATUS_EOF) // the frame's reader has ended
        FScanning = false;
    Trace(QStringLiteral("sane_read(%1) = %2 %3")
              .arg(MaxLength)
              .arg(QLatin1String(SaneStatusName(Status)))
              .arg(Length));
    return Status;
}

// Returns a copy taken under the lock, so callers on another thread never iterate FReaders while
// Start replaces it.
std::vector<pid_t> TSaneDevice::Readers() const {
    std::lock_guard Lock(FReadersMutex);
    return FReaders;
}

void TSaneDevice::SettleReaders(const char* Otherwise) const {
    if (!WaitForThreadsToSettle(Readers(), ReaderSettleLimit))
        Trace(QLatin1String(Otherwise));
}

// Leaves FScanning untouched and does not restore the termination handlers. The SANE thread's
// blocked call returns and deals with the result.
void TSaneDevice::CancelFromAnotherThread() {
    SettleReaders(CancelledAllTheSame);
    Trace(QStringLiteral("sane_cancel() from another thread"));
    sane_cancel(FHandle);
}

void TSaneDevice::Cancel() {
    if (!FHandle)
        return;
    // The readers are settled only while a scan runs. sane_cancel is still called afterwards so
    // the backend returns to idle after a frame ends.
    if (FScanning) {
        SettleReaders(CancelledAllTheSame);
        FScanning = false;
    }
    sane_cancel(FHandle);
    RestoreTerminationHandlers();
    Trace(QStringLiteral("sane_cancel()"));
}

} // namespace vestla
