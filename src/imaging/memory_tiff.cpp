/*
 * Lets libtiff read and write a TIFF held in a TMemoryTiff: each callback works on the Data and
 * Position of the TMemoryTiff given as handle, and writes past the end grow Data. OpenMemoryTiff
 * opens through them with options that keep the first error in File.Error and drop warnings, so
 * the TMemoryTiff must outlive the handle.
 */
#include "imaging/memory_tiff.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>

namespace vestla {
namespace {

TMemoryTiff& TiffOf(thandle_t Handle) {
    return *static_cast<TMemoryTiff*>(Handle);
}

tmsize_t ReadProc(thandle_t Handle, void* Buffer, tmsize_t Size) {
    TMemoryTiff& File = TiffOf(Handle);
    if (Size < 0 || File.Position >= File.Data.size())
        return 0;
    // Reads at most what is left after Position: with 100 bytes and Position 90, a read of 20
    // copies 10 and leaves Position at 100; a Position past the end, as a seek may leave, reads
    // nothing.
    const auto Count = std::min<toff_t>(toff_t(Size), File.Data.size() - File.Position);
    std::memcpy(Buffer, File.Data.data() + File.Position, Count);
    File.Position += Count;
    return tmsize_t(Count);
}

tmsize_t WriteProc(thandle_t Handle, void* Buffer, tmsize_t Size) {
    TMemoryTiff& File = TiffOf(Handle);
    if (Size < 0)
        return -1;
    try {
        // A write past the end grows Data to Position + Size first; a failed resize reports the
        // write as short instead of letting an exception through libtiff's C frames.
        if (File.Position + toff_t(Size) > File.Data.size())
            File.Data.resize(File.Position + toff_t(Size));
    } catch (const std::exception&) {
        return -1; // libtiff reports a short write as an error
    }
    std::memcpy(File.Data.data() + File.Position, Buffer, std::size_t(Size));
    File.Position += toff_t(Size);
    return Size;
}

toff_t SeekProc(thandle_t Handle, toff_t Offset, int Whence) {
    TMemoryTiff& File = TiffOf(Handle);
    switch (Whence) {
    case SEEK_SET:
        File.Position = Offset;
        break;
    case SEEK_CUR:
        File.Position += Offset;
        break;
    case SEEK_END:
        File.Position = File.Data.size() + Offset;
        break;
    default:
        return toff_t(-1);
    }
    return File.Position;
}

int CloseProc(thandle_t) {
    return 0;
}

toff_t SizeProc(thandle_t Handle) {
    return TiffOf(Handle).Data.size();
}

int MapProc(thandle_t, void**, toff_t*) {
    return 0; // no mapping: libtiff reads through ReadProc
}

void UnmapProc(thandle_t, void*, toff_t) {
}

int KeepError(TIFF*, void* UserData, const char* Module, const char* Format, va_list Args) {
    char Text[512];
    std::vsnprintf(Text, sizeof(Text), Format, Args);
    auto& Error = *static_cast<std::string*>(UserData);
    // Only the first error is kept, cut to 511 characters; later errors leave it as it is.
    if (Error.empty())
        Error = std::string(Module ? Module : "libtiff") + ": " + Text;
    return 1; // handled: libtiff's process-wide handler stays quiet
}

int IgnoreWarning(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

struct TOptionsFreer {
    void operator()(TIFFOpenOptions* Options) const { TIFFOpenOptionsFree(Options); }
};

} // namespace

TTiffHandle OpenMemoryTiff(TMemoryTiff& File, const char* Mode) {
    std::unique_ptr<TIFFOpenOptions, TOptionsFreer> Options(TIFFOpenOptionsAlloc());
    if (!Options)
        return nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(Options.get(), KeepError, &File.Error);
    TIFFOpenOptionsSetWarningHandlerExtR(Options.get(), IgnoreWarning, nullptr);
    // Position starts at 0 so a TMemoryTiff used before is read or written from its start.
    File.Position = 0;
    return TTiffHandle(TIFFClientOpenExt("page", Mode, &File, ReadProc, WriteProc, SeekProc,
                                         CloseProc, SizeProc, MapProc, UnmapProc, Options.get()));
}

} // namespace vestla
