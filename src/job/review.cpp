// The review: the user sees the document before it is sent, turns, deletes and moves its
// pages and adds more; the pages stay in the job's PDF file and only their places are kept.
#include "imaging/pdf_writer.h"
#include "imaging/written_page.h"
#include "job/scan_job.h"

#include <QPainter>
#include <algorithm>
#include <mutex>

namespace vestla {

struct TScanJob::TWrittenPages {
    explicit TWrittenPages(QString File) : File(std::move(File)) {}

    // The document's working file, which the pages are read from until it is closed.
    const QString File;

    void Add(int Index, const TWrittenPage& Page) {
        std::lock_guard Lock(FMutex);
        if (FPages.size() <= std::size_t(Index))
            FPages.resize(std::size_t(Index) + 1);
        FPages[std::size_t(Index)] = Page;
    }
    // Page Index once it is in the file.
    std::optional<TWrittenPage> Find(int Index) const {
        std::lock_guard Lock(FMutex);
        if (Index < 0 || std::size_t(Index) >= FPages.size() ||
            FPages[std::size_t(Index)].DataLength == 0)
            return std::nullopt;
        return FPages[std::size_t(Index)];
    }

private:
    mutable std::mutex FMutex;
    std::vector<TWrittenPage> FPages;
};

bool TScanJob::WillReview() const {
    if (!FSettings.Review)
        return false;
    if (!FUi.CanAsk()) {
        Log(QStringLiteral("Síður ekki skoðaðar: forritið keyrir án skjás og sendir síðurnar "
                           "eins og þær eru lesnar"));
        return false;
    }
    return true;
}

void TScanJob::OpenReview() {
    FWrittenPages = std::make_shared<TWrittenPages>(FDocument->WorkingFile());
    FDocument->OnPageWritten = [Pages = FWrittenPages](int Index, const TWrittenPage& Page) {
        Pages->Add(Index, Page);
    };
    FUi.OpenReview([Pages = FWrittenPages](int Id, QSize Fit) {
        const std::optional<TWrittenPage> Page = Pages->Find(Id);
        return Page ? ReadWrittenPage(Pages->File, *Page, Fit) : QImage();
    });
    Log(QStringLiteral("Síður sýndar í yfirlitsglugga"));
}

void TScanJob::OnLinesRead(const QImage& LinesSoFar, int PageLines) {
    if (!FWrittenPages || LinesSoFar.isNull())
        return;
    // The whole page's shape, greyed below the lines that have come.
    const QSize Page(LinesSoFar.width(), std::max(PageLines, LinesSoFar.height()));
    const QSize Small = Page.scaled(ReviewThumbnailSize, Qt::KeepAspectRatio).expandedTo({1, 1});
    QImage Picture(Small, QImage::Format_RGB888);
    Picture.fill(QColor(0xd0, 0xd0, 0xd0));
    QPainter Painter(&Picture);
    const int Height = std::max(1, LinesSoFar.height() * Small.height() / Page.height());
    Painter.drawImage(QRect(0, 0, Small.width(), Height), LinesSoFar);
    Painter.end();
    FUi.ShowPageBeingRead(std::move(Picture));
}

void TScanJob::ReviewAndClose() {
    for (;;) {
        // Every page read is in the file before the user may choose, so each can be shown.
        FDocument->Flush();
        EnterPhase(TJobPhase::Reviewing);
        FUi.SetStatusText(QStringLiteral("Beðið eftir að síðurnar séu skoðaðar"));
        Log(QStringLiteral("Beðið eftir yfirferð: ") + QString::number(FPagesRead) +
            QStringLiteral(" síður lesnar"));
        const TReviewAnswer Answer = FUi.AwaitReview(FStop);
        ThrowIfStopped();
        switch (Answer.Action) {
        case TReviewAction::Cancel:
            Log(QStringLiteral("Hætt við í yfirlitsglugga: ekkert sent, skjali eytt"));
            throw EJobCancelled();
        case TReviewAction::ScanMore:
            Log(QStringLiteral("Skanna fleiri síður"));
            EnterPhase(TJobPhase::Scanning);
            FUi.SetStatusText(QStringLiteral("Sendi beiðni á skanna"));
            AcquirePages();
            continue;
        case TReviewAction::Send:
            if (Answer.Pages.empty()) {
                // The window sends no empty document; nothing is left to send.
                Log(QStringLiteral("Öllum síðum eytt í yfirlitsglugga: ekkert sent"));
                throw EJobCancelled();
            }
            CloseAsReviewed(Answer.Pages);
            return;
        }
    }
}

void TScanJob::CloseAsReviewed(const std::vector<TReviewedPage>& Pages) {
    int Turned = 0;
    bool Moved = false;
    for (std::size_t Place = 0; Place < Pages.size(); ++Place) {
        Turned += Pages[Place].QuarterTurns % 4 != 0;
        Moved = Moved || (Place > 0 && Pages[Place].Id < Pages[Place - 1].Id);
    }
    const int Read = FDocument->PageCount();
    Log(QStringLiteral("Síður skoðaðar: %1 af %2 sendar, %3 snúið%4")
            .arg(Pages.size())
            .arg(Read)
            .arg(Turned)
            .arg(Moved ? QStringLiteral(", röð breytt") : QString()));
    if (int(Pages.size()) == Read && Turned == 0 && !Moved) {
        FDocument->Close();
        PageCount = FDocument->PageCount();
        return;
    }
    // The pages kept are copied into a new document as they are, without decoding them: the
    // pages left out are not in the file that is sent.
    TPdfWriter Reviewed(FDocument->FilePath());
    for (const TReviewedPage& Page : Pages) {
        const std::optional<TWrittenPage> Written = FWrittenPages->Find(Page.Id);
        if (!Written)
            throw std::out_of_range("TScanJob: a reviewed page that was never written");
        Reviewed.CopyPage(FDocument->WorkingFile(), *Written, Page.QuarterTurns);
    }
    Reviewed.Close();
    PageCount = Reviewed.PageCount();
    FDocument.reset();
}

} // namespace vestla
