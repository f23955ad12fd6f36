#pragma once

#include "imaging/jpeg_encoder.h"
#include "imaging/page_resolution.h"

#include <QImage>
#include <QString>
#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <vector>

namespace vestla {

class TAtomicFile;
struct TWrittenPage;

// The document information of every scan file.
struct TPdfDocumentInfo {
    QString Title = QStringLiteral("Davuvi Vuvedor");
    QString Creator = QStringLiteral("Dornika hf, Davuvi Vuvedor");
};

// How large a page is, in points (1/72 inch).
struct TPageSize {
    // The page's resolution, recorded with the page (0 when not known).
    TResolution Resolution;
    // True: the page's real size, its pixels at its resolution (300 dpi when not known).
    // False: one point per pixel, the size web services have always received.
    bool FromResolution = false;
};

// Readers draw no page side beyond this many points (200 inches); a larger page is scaled
// down to it, keeping its shape.
constexpr double LargestPageSide = 14400;

struct TPageExtent {
    double Width = 0;
    double Height = 0;
};

// The size of a page of Pixels width × height drawn as Size says.
TPageExtent PageExtent(QSize Pixels, const TPageSize& Size);

// A PDF document written to disk page by page. Each page is one image filling a page of
// the size TPageSize says: a 1-bit image as a CCITT Group 3 2-D fax image, any other as a
// JPEG image (DeviceGray or DeviceRGB as the settings say). A page's resolution is kept in
// its private application data (/PieceInfo, under /VestlaRozedu). A page's
// objects go to the file as it is added and only their offsets are kept, so memory does
// not grow with the number of pages. The file appears under its name only when Close
// succeeds; a writer destroyed or failed before that leaves no file behind.
//
// Thread use: one owning thread calls every method. AddPageAsync encodes the page (a large
// JPEG page in bands, on as many threads, EncodeJpeg) and lets a worker thread write it to
// the file while the owner goes on and the device reads the next page. A job therefore holds
// a page and its JPEG, or a JPEG being written and the next page, never all three: encoded in
// the background, a page and its JPEG would stay beside the next page whenever the device
// reads faster than a page encodes. Pages stay in the order added. Errors are EVestlaError
// with an Icelandic message.
class TPdfWriter final {
public:
    // Creates the document's temporary file beside FilePath; throws when it cannot.
    explicit TPdfWriter(const QString& FilePath, TPdfDocumentInfo Info = {});
    // Without Close the document is dropped (after the page in flight, if any, is written).
    ~TPdfWriter();
    TPdfWriter(const TPdfWriter&) = delete;
    TPdfWriter& operator=(const TPdfWriter&) = delete;

    // Encodes and writes the page before returning.
    void AddPage(const QImage& Page, const TJpegSettings& Jpeg, const TPageSize& Size = {});
    // Waits for the page in flight (rethrowing its write's error), encodes this page
    // (throwing its error), lets its pixels go and hands it to a worker thread that writes it.
    // At most one page is in flight.
    void AddPageAsync(QImage Page, const TJpegSettings& Jpeg, const TPageSize& Size = {});
    // Waits until every page added is written; rethrows the error of the page in flight.
    void Flush();
    // Flushes, writes the page tree, document information and cross-reference table, and
    // puts the file in place. A page that failed to encode leaves the file usable: Close
    // may be called again to keep the pages written. A failed write is final.
    void Close();

    // A page of another document written by this class, its image bytes copied as they are
    // (read from SourceFile, one page in memory), turned clockwise QuarterTurns quarter
    // turns by the page's /Rotate (any whole number; 0 writes none); its pixels are never
    // decoded. Written as AddPage writes, after the page in flight. A page that cannot be read
    // (the file short, changed or unreadable) throws EVestlaError and leaves nothing of it.
    void CopyPage(const QString& SourceFile, const TWrittenPage& Page, int QuarterTurns = 0);

    // Told of each page, copied ones too, once its bytes are in the working file
    // (WorkingFile), on the thread that wrote it, with the page's index from 0. Set before
    // the first page is added. Must not throw: the page is already counted as written.
    std::function<void(int Index, const TWrittenPage& Page)> OnPageWritten;
    // Where the document's bytes are until Close puts them under FilePath; another handle
    // may read a page from there once OnPageWritten told of it.
    QString WorkingFile() const;

    // Pages completely written to the file (a page in flight is not counted yet).
    int PageCount() const { return FPageCount.load(); }
    // Bytes in the file so far, pages in flight excepted.
    qint64 BytesWritten() const { return FBytesWritten.load(); }
    bool IsClosed() const { return FClosed; }
    const QString& FilePath() const { return FFilePath; }

private:
    struct TEncodedPage;
    static std::unique_ptr<TEncodedPage> Encode(const QImage& Page, const TJpegSettings& Jpeg,
                                                const TPageSize& Size);
    void WritePage(const TEncodedPage& Page);
    void BeginObject(int ObjectNumber);
    void CheckOpen() const;

    QString FFilePath;
    TPdfDocumentInfo FInfo;
    std::unique_ptr<TAtomicFile> FFile;
    // File offset of every object by number; numbers 1 to 3 (catalog, page tree,
    // information) are written last.
    std::vector<qint64> FObjectOffsets;
    std::atomic<int> FPageCount{0};
    std::atomic<qint64> FBytesWritten{0};
    // The write of the page in flight. Until it ends, its worker alone touches the file, the
    // offsets and the counts; the owner waits for it before it does.
    std::future<void> FPending;
    bool FClosed = false;
};

} // namespace vestla
