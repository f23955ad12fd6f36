// How a job finds the source to scan from: the saved choice while the device list is the
// one it was made with, else the chooser.
#include "job/scan_job.h"
#include "sources/md5.h"

namespace vestla {
namespace {

const struct {
    TScanApi Api;
    const char* LogLabel;
} DeviceLists[] = {
    {TScanApi::Twain, "Twain source: "},
    {TScanApi::WIA, "WIA source: "},
    {TScanApi::DCIM, "DCIM source: "},
};

} // namespace

int TScanJob::SelectScanSource() {
    FImageEnIOScan->RefreshDevices();
    const qsizetype TwainCount = FImageEnIOScan->SourceNames(TScanApi::Twain).size();
    const qsizetype WIACount = FImageEnIOScan->SourceNames(TScanApi::WIA).size();
    const qsizetype DCIMCount = FImageEnIOScan->SourceNames(TScanApi::DCIM).size();
    Log(QStringLiteral("Source count: ") + QString::number(WIACount + TwainCount + DCIMCount + 1));
    Log(QStringLiteral("Twain Source Count: ") + QString::number(TwainCount));
    Log(QStringLiteral("WIA Source Count: ") + QString::number(WIACount));
    Log(QStringLiteral("DCIM Source Count: ") + QString::number(DCIMCount));

    const TScanSource Source = GetScanSource();
    Log(QStringLiteral("Scan source from GetScanSource: ") + Source.Name);
    Log(QStringLiteral("Scan source type: ") + ScanSourceTypeName(Source.Type));

    const QString NoScanner = QStringLiteral("Villa finn engan skanna á þessari vél!");
    if (Source.Type < ScanSourceFile) {
        FImageEnIOScan->SetSource(static_cast<TScanApi>(Source.Type), Source.Name);
        if (FImageEnIOScan->SelectedSource().Name.isEmpty())
            throw EVestlaError(NoScanner);
    } else if (Source.Type > ScanSourceFile) {
        throw EVestlaError(NoScanner);
    }
    return Source.Type;
}

TScanSource TScanJob::GetScanSource() {
    const PPreferances& Prefs = FServices.Prefs;
    TScanSource Source{Prefs->GetScanSourceType(), Prefs->GetScanSource()};
    const QString SavedHash = Prefs->GetScanSourceHash();

    const QString Hash = GetScanSourcesHash();
    if (!Hash.isEmpty())
        Prefs->SetScanSourceHash(Hash);
    if (Hash != SavedHash)
        Source.Name.clear();
    if (!Source.Name.isEmpty() && !FindScanSource(Source.Name, Source.Type))
        Source.Name.clear();

    const QString NoneChosen =
        QStringLiteral("Get ekki skannað þar sem engin skönnunarbúnaður er valin!");
    if (Source.Name.isEmpty()) {
        Log(QStringLiteral("Opening source select window"));
        const std::optional<TSourceChoice> Choice =
            FUi.ChooseSource(FImageEnIOScan->Lists(), Prefs->GetScanSource());
        if (!Choice)
            throw EVestlaError(NoneChosen);
        Source = {Choice->Type, Choice->Name};
        Log(QStringLiteral("Scan source select window result: ") + Source.Name);
        if (Choice->Always && !Source.Name.isEmpty()) {
            Prefs->SetScanSource(Source.Name);
            Prefs->SetScanSourceType(Source.Type);
        }
    }
    if (Source.Name.isEmpty())
        throw EVestlaError(NoneChosen);
    return Source;
}

bool TScanJob::FindScanSource(const QString& Name, int& SourceType) {
    if (SourceType == ScanSourceFile)
        return true;
    for (const auto& List : DeviceLists) {
        if (FImageEnIOScan->SourceNames(List.Api).contains(Name)) {
            SourceType = static_cast<int>(List.Api);
            return true;
        }
    }
    return false;
}

QString TScanJob::GetScanSourcesHash() {
    QString Text = FileSourceName;
    for (const auto& List : DeviceLists) {
        for (const QString& Name : FImageEnIOScan->SourceNames(List.Api)) {
            Text += Name;
            Log(QString::fromLatin1(List.LogLabel) + Name);
        }
    }
    return MD5String(Text);
}

} // namespace vestla
