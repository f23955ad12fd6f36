// A SANE backend whose reader runs in a forked process, as in Debian's sharp and mustek_pp
// backends, which no scanner here can exercise. sane_start forks the reader; it installs its
// own SIGTERM handler with sigaction and writes one grey page into a pipe, a few lines every
// 100 ms. sane_read reads the pipe; sane_cancel stops the reader with SIGTERM and reaps it.
//
// When FORKREADER_LOG names a file, the reader's life is appended to it, one line each:
//   reader <pid> started               (its SIGTERM handler is in place)
//   reader <pid> ended: exit <code>    (0: the page is complete; 77: its SIGTERM handler ran)
//   reader <pid> ended: signal <n>
#include <sane/sane.h>
#include <sane/saneopts.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int Width = 200;
constexpr int Lines = 600;
constexpr int LinesPerStep = 4;
constexpr int StoppedCode = 77;

const char* GLogPath = nullptr;
pid_t GReader = -1;
int GPipe = -1;

// Async-signal-safe: the reader writes with it too.
void Note(pid_t Pid, const char* Text, long Number = -1) {
    if (!GLogPath)
        return;
    char Line[128];
    char* At = Line;
    const auto Put = [&](const char* Part) {
        while (*Part && At < Line + sizeof(Line) - 1)
            *At++ = *Part++;
    };
    const auto PutNumber = [&](long Value) {
        char Digits[24];
        int Count = 0;
        do {
            Digits[Count++] = static_cast<char>('0' + Value % 10);
            Value /= 10;
        } while (Value > 0);
        while (Count > 0 && At < Line + sizeof(Line) - 1)
            *At++ = Digits[--Count];
    };
    Put("reader ");
    PutNumber(Pid);
    Put(Text);
    if (Number >= 0)
        PutNumber(Number);
    *At++ = '\n';
    const int Fd = ::open(GLogPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (Fd < 0)
        return;
    [[maybe_unused]] const ssize_t Written = ::write(Fd, Line, At - Line);
    ::close(Fd);
}

void StopReader(int) {
    _exit(StoppedCode);
}

[[noreturn]] void RunReader(int Out) {
    struct sigaction Stop = {};
    Stop.sa_handler = StopReader;
    sigemptyset(&Stop.sa_mask);
    sigaction(SIGTERM, &Stop, nullptr);
    Note(getpid(), " started");
    unsigned char Block[Width * LinesPerStep];
    for (int Line = 0; Line < Lines; Line += LinesPerStep) {
        std::memset(Block, 0xe0 - Line % 64, sizeof(Block));
        for (size_t Done = 0; Done < sizeof(Block);) {
            const ssize_t Written = ::write(Out, Block + Done, sizeof(Block) - Done);
            if (Written < 0 && errno != EINTR)
                _exit(1);
            if (Written > 0)
                Done += Written;
        }
        const timespec Step{0, 100'000'000};
        nanosleep(&Step, nullptr);
    }
    _exit(0);
}

// A reader that ignores SIGTERM does not hold the frontend for ever.
void EndReader() {
    if (GReader <= 0)
        return;
    ::kill(GReader, SIGTERM);
    int Status = 0;
    pid_t Ended = 0;
    for (int Tries = 0; Tries < 500 && Ended == 0; ++Tries) {
        Ended = ::waitpid(GReader, &Status, WNOHANG);
        if (Ended == 0) {
            const timespec Pause{0, 10'000'000};
            nanosleep(&Pause, nullptr);
        }
    }
    if (Ended == 0) {
        ::kill(GReader, SIGKILL);
        Ended = ::waitpid(GReader, &Status, 0);
    }
    if (Ended == GReader && WIFEXITED(Status))
        Note(GReader, " ended: exit ", WEXITSTATUS(Status));
    else if (Ended == GReader && WIFSIGNALED(Status))
        Note(GReader, " ended: signal ", WTERMSIG(Status));
    GReader = -1;
}

void ClosePipe() {
    if (GPipe >= 0)
        ::close(GPipe);
    GPipe = -1;
}

const SANE_Device Device = {"reader", "Vestla", "fork reader", "flatbed scanner"};
const SANE_Device* DeviceList[] = {&Device, nullptr};

const SANE_Option_Descriptor OptionCount = {
    SANE_NAME_NUM_OPTIONS, SANE_TITLE_NUM_OPTIONS, SANE_DESC_NUM_OPTIONS,
    SANE_TYPE_INT,         SANE_UNIT_NONE,         sizeof(SANE_Word),
    SANE_CAP_SOFT_DETECT,  SANE_CONSTRAINT_NONE,   {nullptr}};

int GHandle = 0; // the address is the one handle

} // namespace

extern "C" {

SANE_Status sane_forkreader_init(SANE_Int* Version, SANE_Auth_Callback) {
    GLogPath = std::getenv("FORKREADER_LOG");
    if (Version)
        *Version = SANE_VERSION_CODE(1, 0, 0);
    return SANE_STATUS_GOOD;
}

void sane_forkreader_exit() {
}

SANE_Status sane_forkreader_get_devices(const SANE_Device*** List, SANE_Bool) {
    *List = DeviceList;
    return SANE_STATUS_GOOD;
}

SANE_Status sane_forkreader_open(SANE_String_Const Name, SANE_Handle* Handle) {
    if (Name && *Name && std::strcmp(Name, Device.name) != 0)
        return SANE_STATUS_INVAL;
    *Handle = &GHandle;
    return SANE_STATUS_GOOD;
}

const SANE_Option_Descriptor* sane_forkreader_get_option_descriptor(SANE_Handle, SANE_Int Index) {
    return Index == 0 ? &OptionCount : nullptr;
}

SANE_Status sane_forkreader_control_option(SANE_Handle, SANE_Int Index, SANE_Action Action,
                                           void* Value, SANE_Int* Info) {
    if (Info)
        *Info = 0;
    if (Index != 0 || Action != SANE_ACTION_GET_VALUE || !Value)
        return SANE_STATUS_INVAL;
    const SANE_Word Count = 1;
    std::memcpy(Value, &Count, sizeof(Count));
    return SANE_STATUS_GOOD;
}

SANE_Status sane_forkreader_get_parameters(SANE_Handle, SANE_Parameters* Parameters) {
    Parameters->format = SANE_FRAME_GRAY;
    Parameters->last_frame = SANE_TRUE;
    Parameters->bytes_per_line = Width;
    Parameters->pixels_per_line = Width;
    Parameters->lines = Lines;
    Parameters->depth = 8;
    return SANE_STATUS_GOOD;
}

SANE_Status sane_forkreader_start(SANE_Handle) {
    if (GReader > 0)
        return SANE_STATUS_DEVICE_BUSY;
    int Ends[2];
    if (::pipe2(Ends, O_CLOEXEC) != 0)
        return SANE_STATUS_IO_ERROR;
    const pid_t Child = ::fork();
    if (Child == 0) {
        ::close(Ends[0]);
        RunReader(Ends[1]);
    }
    ::close(Ends[1]);
    if (Child < 0) {
        ::close(Ends[0]);
        return SANE_STATUS_IO_ERROR;
    }
    GReader = Child;
    GPipe = Ends[0];
    return SANE_STATUS_GOOD;
}

SANE_Status sane_forkreader_read(SANE_Handle, SANE_Byte* Data, SANE_Int MaxLength,
                                 SANE_Int* Length) {
    *Length = 0;
    if (GPipe < 0)
        return SANE_STATUS_CANCELLED;
    ssize_t Got;
    do
        Got = ::read(GPipe, Data, MaxLength);
    while (Got < 0 && errno == EINTR);
    if (Got < 0)
        return SANE_STATUS_IO_ERROR;
    if (Got == 0)
        return SANE_STATUS_EOF;
    *Length = static_cast<SANE_Int>(Got);
    return SANE_STATUS_GOOD;
}

void sane_forkreader_cancel(SANE_Handle) {
    EndReader();
    ClosePipe();
}

void sane_forkreader_close(SANE_Handle Handle) {
    sane_forkreader_cancel(Handle);
}

SANE_Status sane_forkreader_set_io_mode(SANE_Handle, SANE_Bool NonBlocking) {
    return NonBlocking ? SANE_STATUS_UNSUPPORTED : SANE_STATUS_GOOD;
}

SANE_Status sane_forkreader_get_select_fd(SANE_Handle, SANE_Int*) {
    return SANE_STATUS_UNSUPPORTED;
}

} // extern "C"
