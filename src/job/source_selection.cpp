// How a job finds the source to scan from: the saved choice while the device list is the
// one it was made with, else the chooser.
#include "devices/device_names.h"
#include "job/scan_job.h"
#include "sources/md5.h"

namespace vestla {
namespace {

const struct {
    TSourceType Type;
    const char* LogLabel;
} DeviceLists[] = {
    {TSourceType::Twain, "Twain source: "},
    {TSourceType::WIA, "WIA source: "},
    {TSourceType::DCIM, "DCIM source: "},
};

} // namespace

TSourceType TScanJob::SelectScanSource() {
    FDevices->RefreshDevices();
    const qsizetype TwainCount = FDevices->SourceNames(TSourceType::Twain).size();
    const qsizetype WIACount = FDevices->SourceNames(TSourceType::WIA).size();
    const qsizetype DCIMCount = FDevices->SourceNames(TSourceType::DCIM).size();
    Log(QStringLiteral("Source count: ") + QString::number(WIACount + TwainCount + DCIMCount + 1));
    Log(QStringLiteral("Twain Source Count: ") + QString::number(TwainCount));
    Log(QStringLiteral("WIA Source Count: ") + QString::number(WIACount));
    Log(QStringLiteral("DCIM Source Count: ") + QString::number(DCIMCount));

    const TScanSource Source = GetScanSource();
    Log(QStringLiteral("Scan source from GetScanSource: ") + Source.Name);
    Log(QStringLiteral("Scan source type: ") + ScanSourceTypeName(Source.Type));

    const EVestlaError NoScanner(QStringLiteral("Villa finn engan skanna á þessari vél!"),
                                 TFailureReason::NoDevice);
    switch (Source.Type) {
    case TSourceType::File:
        break; // no device to select
    case TSourceType::Twain:
    case TSourceType::WIA:
    case TSourceType::DCIM:
        FDevices->SetSource(Source.Type, Source.Name);
        if (FDevices->SelectedSource().Name.isEmpty())
            throw NoScanner;
        break;
    default:
        throw NoScanner;
    }
    return Source.Type;
}

TScanSource TScanJob::GetScanSource() {
    const PPreferences& Prefs = FServices.Prefs;
    TScanSource Source{SourceTypeFromCode(Prefs->GetScanSourceType()), Prefs->GetScanSource()};
    const QString SavedHash = Prefs->GetScanSourceHash();

    const QString Hash = GetScanSourcesHash();
    if (!Hash.isEmpty())
        Prefs->SetScanSourceHash(Hash);
    if (Hash != SavedHash)
        Source.Name.clear();
    if (!Source.Name.isEmpty() && !FindScanSource(Source.Name, Source.Type)) {
        // A network scanner that got a new address is still the scanner the user chose.
        const QString Moved = Source.Type == TSourceType::Twain
                                  ? FindMovedDevice(FDevices->SourceNames(Source.Type), Source.Name)
                                  : QString();
        if (!Moved.isEmpty()) {
            Log(QStringLiteral("Skanninn er kominn með nýtt netfang: ") + Moved);
            Prefs->SetScanSource(Moved);
        }
        Source.Name = Moved;
    }

    const QString NoneChosen =
        QStringLiteral("Get ekki skannað þar sem engin skönnunarbúnaður er valin!");
    if (Source.Name.isEmpty()) {
        Log(QStringLiteral("Opening source select window"));
        const QString Saved = Prefs->GetScanSource();
        const std::optional<TSourceChoice> Choice =
            FUi.ChooseSource(FDevices->Lists(), Saved, FStop);
        ThrowIfStopped();
        if (!Choice) {
            // Nothing chosen while the saved scanner, or any scanner, is missing: the page
            // learns that the device is not there.
            TSourceType Type = TSourceType::Twain;
            const bool Missing = Saved.isEmpty() ? FDevices->Lists() == TDeviceLists{}
                                                 : !FindScanSource(Saved, Type);
            throw EVestlaError(NoneChosen,
                               Missing ? TFailureReason::NoDevice : TFailureReason::None);
        }
        Source = {Choice->Type, Choice->Name};
        Log(QStringLiteral("Scan source select window result: ") + Source.Name);
        if (Choice->Always && !Source.Name.isEmpty()) {
            Prefs->SetScanSource(Source.Name);
            Prefs->SetScanSourceType(SourceTypeCode(Source.Type));
        }
    }
    if (Source.Name.isEmpty())
        throw EVestlaError(NoneChosen);
    return Source;
}

bool TScanJob::FindScanSource(const QString& Name, TSourceType& Type) {
    if (Type == TSourceType::File)
        return true;
    for (const auto& List : DeviceLists) {
        if (FDevices->SourceNames(List.Type).contains(Name)) {
            Type = List.Type;
            return true;
        }
    }
    return false;
}

QString TScanJob::GetScanSourcesHash() {
    QString Text = FileSourceName;
    for (const auto& List : DeviceLists) {
        for (const QString& Name : FDevices->SourceNames(List.Type)) {
            // A network scanner's new address is no new list of devices.
            Text += StableDeviceName(Name);
            Log(QString::fromLatin1(List.LogLabel) + Name);
        }
    }
    return MD5String(Text);
}

} // namespace vestla
