// How a job finds the source to scan from: the saved choice while the scanner list is the
// one it was made with, else the chooser.
#include "devices/device_names.h"
#include "job/scan_job.h"

namespace vestla {

TSourceType TScanJob::SelectScanSource() {
    FDevices->RefreshDevices();
    const qsizetype ScannerCount = FDevices->ScannerNames().size();
    // The lines support has always read; the device kinds of Windows have no devices here.
    Log(QStringLiteral("Source count: ") + QString::number(ScannerCount + 1));
    Log(QStringLiteral("Twain Source Count: ") + QString::number(ScannerCount));
    Log(QStringLiteral("WIA Source Count: 0"));
    Log(QStringLiteral("DCIM Source Count: 0"));

    const TScanSource Source = GetScanSource();
    Log(QStringLiteral("Scan source from GetScanSource: ") + Source.Name);
    Log(QStringLiteral("Scan source type: ") + ScanSourceTypeName(Source.Type));

    const EVestlaError NoScanner(QStringLiteral("Villa finn engan skanna á þessari vél!"),
                                 TFailureReason::NoDevice);
    switch (Source.Type) {
    case TSourceType::File:
        break; // no device to select
    case TSourceType::Scanner:
        if (!FDevices->SelectScanner(Source.Name))
            throw NoScanner;
        break;
    default:
        throw NoScanner;
    }
    return Source.Type;
}

TScanSource TScanJob::GetScanSource() {
    const PPreferences& Prefs = FServices.Prefs;
    TScanSource Source{ListedSourceType(SourceTypeFromCode(Prefs->GetScanSourceType())),
                       Prefs->GetScanSource()};
    const QString SavedHash = Prefs->GetScanSourceHash();

    const QString Hash = GetScanSourcesHash();
    if (!Hash.isEmpty())
        Prefs->SetScanSourceHash(Hash);
    if (Hash != SavedHash)
        Source.Name.clear();
    if (!Source.Name.isEmpty() && !FindScanSource(Source.Name, Source.Type)) {
        // A network scanner that got a new address is still the scanner the user chose.
        const QString Moved = Source.Type == TSourceType::Scanner
                                  ? FindMovedDevice(FDevices->ScannerNames(), Source.Name)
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
        std::optional<TSourceChoice> Choice;
        for (;;) {
            Choice = FUi.ChooseSource(FDevices->ScannerNames(), Saved, FStop);
            ThrowIfStopped();
            if (!Choice || !Choice->SearchAgain)
                break;
            // "Leita aftur": a scanner may have been switched on or plugged in meanwhile.
            Log(QStringLiteral("Searching for scanners again"));
            FDevices->RefreshDevices();
            Log(QStringLiteral("Scanners found: ") +
                QString::number(FDevices->ScannerNames().size()));
            // What the user chooses from now is this list.
            Prefs->SetScanSourceHash(GetScanSourcesHash());
        }
        if (!Choice) {
            // Nothing chosen while the saved scanner, or any scanner, is missing: the page
            // learns that the device is not there.
            TSourceType Type = TSourceType::Scanner;
            const bool Missing =
                Saved.isEmpty() ? FDevices->ScannerNames().isEmpty() : !FindScanSource(Saved, Type);
            throw ENothingChosen(NoneChosen,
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
    // A name among the scanners is that scanner, whatever type was saved with it.
    if (!FDevices->ScannerNames().contains(Name))
        return false;
    Type = TSourceType::Scanner;
    return true;
}

QString TScanJob::GetScanSourcesHash() {
    const QStringList Scanners = FDevices->ScannerNames();
    for (const QString& Name : Scanners)
        Log(QStringLiteral("Twain source: ") + Name);
    return ScanSourcesHash(Scanners);
}

} // namespace vestla
