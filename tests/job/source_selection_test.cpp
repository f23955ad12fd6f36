/*
 * Tests how a scan job picks its source: whether it opens the chooser, which scanner it selects,
 * and what it stores in the preferences (type code, name and the digest of the device list). Each
 * test builds a fresh TScanJob with MakeJob, over the test backend or a listed or delayed device
 * set, plants saved preferences with Save, then calls SelectScanSource through Select. Select
 * turns the result into its type code as text, or into the message of the error thrown. The
 * fixture's chooser reads Answer and counts openings in ChooserOpened, so cases set Answer before
 * selecting. Logs and preferences live under a temporary HOME and are released after the job.
 */
#include "listed_scan_devices.h"
#include "log_lines.h"
#include "recording_scan_ui.h"
#include "sane_test_backend.h"

#include "common/errors.h"
#include "devices/sane_scan_devices.h"
#include "job/scan_job.h"
#include "service/headless_scan_ui.h"
#include "sources/md5.h"
#include "sources/source_types.h"
#include "wiring/setup.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <optional>

namespace vestla {
namespace {

// Name of the file entry in the chooser's rows; HashOf also puts it in front of every list of
// names it digests.
const QString FileSource = QStringLiteral("Velja skrá af disk");
// The names the test backend's two devices are expected to carry, in this order; cases compare
// selections and digests against them.
const QString Tester = QStringLiteral("Noname frontend-tester virtual device");
const QString Tester2 = Tester + QStringLiteral(" #2");
// The message Select returns when the chooser is cancelled, or when no device is there to take
// without a screen.
const QString NoneChosen =
    QStringLiteral("Get ekki skannað þar sem engin skönnunarbúnaður er valin!");

// What the user does in the chooser: pick a row (or cancel with none) and maybe tick
// "Alltaf nota þennan búnað".
struct TAnswer {
    // Index into the chooser's rows: the scanners in the order given, then the file entry. With
    // the test backend, 0 is Tester, 1 is Tester2 and 2 is files. Empty means cancel.
    std::optional<int> Row;
    // Copied into whichever row is returned, so the job is told to remember that choice.
    bool Always = false;
};

// The test backend's scanners as they are when switched on only after the job first looked:
// the first refresh finds none. A scanner being switched on cannot happen here otherwise.
class TSwitchedOnLater final : public IScanDevices {
public:
    // Counts every refresh; the first one the job makes therefore sees no scanners, and any later
    // one sees the backend's.
    void RefreshDevices() override {
        FDevices.RefreshDevices();
        ++FRefreshes;
    }
    QStringList ScannerNames() const override {
        // With FRefreshes at 1 the list is empty; from the second refresh, which "Leita aftur"
        // causes, it is the real one.
        return FRefreshes > 1 ? FDevices.ScannerNames() : QStringList();
    }
    std::vector<TScannerCapabilities> Capabilities(std::stop_token Stop) override {
        // Capabilities follow the same rule, so they never describe a scanner that the names still
        // hide.
        return FRefreshes > 1 ? FDevices.Capabilities(Stop) : std::vector<TScannerCapabilities>();
    }
    bool SelectScanner(const QString& Name) override {
        // A name still hidden cannot be selected, even though the backend underneath has it.
        return ScannerNames().contains(Name) && FDevices.SelectScanner(Name);
    }
    QString SelectedScanner() const override { return FDevices.SelectedScanner(); }
    TAcquireParams& AcquireParams() override { return FDevices.AcquireParams(); }
    TDriverParams& DriverParams() override { return FDevices.DriverParams(); }
    void Update() override { FDevices.Update(); }
    TDeviceSettings DeviceSettings() const override { return FDevices.DeviceSettings(); }
    void SetAcquireEvents(TAcquireEvents Events) override {
        FDevices.SetAcquireEvents(std::move(Events));
    }
    TAcquireResult Acquire(std::stop_token Stop) override { return FDevices.Acquire(Stop); }
    void SetTraceFile(const QString& Path) override { FDevices.SetTraceFile(Path); }

private:
    // All other calls go straight to this backend, so only the visibility of scanners differs from
    // the plain test devices.
    TSaneScanDevices FDevices;
    int FRefreshes = 0;
};

class SourceSelectionTest : public ::testing::Test {
protected:
    // HOME points at the temporary folder before the logger and preferences start, so their files
    // land there and each test starts without saved settings.
    void SetUp() override {
        ASSERT_TRUE(FHome.isValid());
        qputenv("HOME", FHome.path().toUtf8());
        UseSaneTestBackend();
        SetupLogger();
        SetupPreferences();
        // The chooser's rows: every scanner, then the file entry.
        Ui.Chooser = [this](const QStringList& Scanners,
                            const QString&) -> std::optional<TSourceChoice> {
            // Counted before the cancel check, so a cancelled question counts as an opening too.
            ++ChooserOpened;
            if (!Answer.Row)
                return std::nullopt;
            std::vector<TSourceChoice> Rows;
            for (const QString& Name : Scanners)
                Rows.push_back({TSourceType::Scanner, Name, Answer.Always});
            Rows.push_back({TSourceType::File, FileSource, Answer.Always});
            // at() throws on a row index past the file entry, so a wrong Answer fails loudly
            // instead of choosing something else.
            return Rows.at(*Answer.Row);
        };
    }
    // The job is reset before the devices because it holds a reference to *FDevices; logging and
    // preferences go last.
    void TearDown() override {
        Job.reset();
        FDevices.reset();
        ReleaseLoggingAndPrefs();
    }

    // The old job is reset first, since it refers to the devices about to be replaced. Without
    // arguments the job gets the SANE test devices and the fixture's Ui.
    void MakeJob(std::unique_ptr<IScanDevices> Devices = nullptr, IScanUi* JobUi = nullptr) {
        Job.reset();
        FDevices = Devices ? std::move(Devices) : std::make_unique<TSaneScanDevices>();
        Job = std::make_unique<TScanJob>(TJobServices{GetLog(), GetPrefs(), FHome.path()},
                                         *FDevices, JobUi ? *JobUi : Ui);
    }

    // The job's result, or the message it failed with.
    QString Select() {
        // Scanner comes back as "0" and files as "32002". Only EVestlaError is turned into text;
        // any other exception fails the test.
        try {
            return QString::number(SourceTypeCode(Job->SelectScanSource()));
        } catch (const EVestlaError& Error) {
            return Error.Message();
        }
    }

    // The names are joined without a separator, so {"AB", "C"} and {"A", "BC"} give the same
    // digest, which the test further down relies on.
    static QString HashOf(const QStringList& Names) {
        return MD5String(FileSource + Names.join(QString()));
    }

    // Writes the three preferences the job reads. Type is a raw code, so unknown values such as -1
    // or 32003 can be planted.
    void Save(int Type, const QString& Name, const QString& Hash) {
        GetPrefs()->SetScanSourceType(Type);
        GetPrefs()->SetScanSource(Name);
        GetPrefs()->SetScanSourceHash(Hash);
    }

    // Releases the logger and preferences, so nothing that needs them may run afterwards in the
    // same test.
    QString ScLog() {
        // The job holds the logger too; only the last reference writes what is still queued.
        Job.reset();
        ReleaseLoggingAndPrefs();
        QFile Log(
            QDir(FHome.path())
                .filePath(QStringLiteral("Documents/VestlaSkönnun/v1.2/job_tests.00.sc.log")));
        EXPECT_TRUE(Log.open(QIODevice::ReadOnly));
        return QString::fromUtf8(Log.readAll());
    }

    QTemporaryDir FHome;
    test::TRecordingScanUi Ui;
    std::unique_ptr<IScanDevices> FDevices;
    std::unique_ptr<TScanJob> Job;
    TAnswer Answer;
    int ChooserOpened = 0;
};

TEST_F(SourceSelectionTest, FirstJobAsksAndAnAlwaysChoiceIsTrustedLater) {
    // Answer {1, true} picks Tester2 and asks for it to be remembered; the stored digest is then
    // that of both names.
    MakeJob();
    Answer = {1, true};
    EXPECT_EQ(Select(), QStringLiteral("0"));
    EXPECT_EQ(ChooserOpened, 1);
    EXPECT_EQ(Job->Devices().SelectedScanner(), Tester2);
    EXPECT_EQ(GetPrefs()->GetScanSource(), Tester2);
    EXPECT_EQ(SourceTypeFromCode(GetPrefs()->GetScanSourceType()), TSourceType::Scanner);
    EXPECT_EQ(GetPrefs()->GetScanSourceHash(), HashOf({Tester, Tester2}));

    // An empty Answer would cancel, so the second selection succeeds only through the saved choice
    // and its unchanged digest.
    Answer = {};
    EXPECT_EQ(Select(), QStringLiteral("0"));
    EXPECT_EQ(ChooserOpened, 1) << "a remembered choice must not ask again";
    EXPECT_EQ(Job->Devices().SelectedScanner(), Tester2);
}

TEST_F(SourceSelectionTest, WhenTheChooserOpens) {
    struct Case {
        const char* Name;
        int SavedType;
        QString SavedName;
        bool HashMatches;
        TAnswer Answer;
        int Opened;
        QString Result;
        QString StoredName; // after the job
    };
    // HashMatches false plants "0123", which never equals the digest of the current list. A
    // SavedType of -1 stands for nothing chosen yet.
    const Case Cases[] = {
        {"first job ever, a name typed in the settings",
         0,
         Tester,
         false,
         {0, false},
         1,
         QStringLiteral("0"),
         Tester},
        {"choice without ticking stores nothing",
         -1,
         QString(),
         true,
         {0, false},
         1,
         QStringLiteral("0"),
         QString()},
        {"device list changed, user cancels", 0, Tester, false, {}, 1, NoneChosen, Tester},
        {"saved device is gone",
         0,
         QStringLiteral("Epson GT-S50"),
         true,
         {1, true},
         1,
         QStringLiteral("0"),
         Tester2},
        {"saved code above files, no such device",
         32003,
         QStringLiteral("Epson GT-S50"),
         true,
         {},
         1,
         NoneChosen,
         QStringLiteral("Epson GT-S50")},
        {"files from disk, lists unchanged",
         32002,
         FileSource,
         true,
         {},
         0,
         QStringLiteral("32002"),
         FileSource},
        {"files chosen in the chooser",
         -1,
         QString(),
         true,
         {2, true},
         1,
         QStringLiteral("32002"),
         FileSource},
        {"saved device, lists unchanged", 0, Tester, true, {}, 0, QStringLiteral("0"), Tester},
    };
    // Preferences carry over from one case to the next, and Save overwrites all three of them each
    // time.
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        MakeJob();
        ChooserOpened = 0;
        Answer = C.Answer;
        const QString Hash = HashOf({Tester, Tester2});
        // The digest of the current list is computed once here and used both to plant and to
        // check.
        Save(C.SavedType, C.SavedName, C.HashMatches ? Hash : QStringLiteral("0123"));
        EXPECT_EQ(Select(), C.Result);
        EXPECT_EQ(ChooserOpened, C.Opened);
        EXPECT_EQ(GetPrefs()->GetScanSource(), C.StoredName);
        // The digest of what was seen is kept even when the user refused to choose.
        EXPECT_EQ(GetPrefs()->GetScanSourceHash(), Hash);
    }
}

// Preferences written on Windows may name a device of a kind only Windows has: a scanner of
// that name is that device here, and without one the user is asked.
TEST_F(SourceSelectionTest, ADeviceSavedAsAWindowsKindIsTheScannerOfItsName) {
    struct Case {
        const char* Name;
        TSourceType SavedType;
        QString SavedName;
        int Opened;
        QString Selected;
        TSourceType StoredType; // after the job
    };
    // A saved WIA or DCIM name matching a scanner is taken without asking and keeps its saved
    // type; otherwise the user picks row 0 and the type becomes Scanner.
    const Case Cases[] = {
        {"WIA device, a scanner of its name", TSourceType::WIA, Tester2, 0, Tester2,
         TSourceType::WIA},
        {"DCIM device, a scanner of its name", TSourceType::DCIM, Tester, 0, Tester,
         TSourceType::DCIM},
        {"WIA device no scanner is", TSourceType::WIA, QStringLiteral("Epson GT-S50"), 1, Tester,
         TSourceType::Scanner},
        {"DCIM device no scanner is", TSourceType::DCIM, QStringLiteral("Nikon D50"), 1, Tester,
         TSourceType::Scanner},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        MakeJob();
        ChooserOpened = 0;
        Answer = {0, true};
        // The digest matches the current list, so only the saved type and name decide whether the
        // chooser opens.
        Save(SourceTypeCode(C.SavedType), C.SavedName, HashOf({Tester, Tester2}));
        EXPECT_EQ(Select(), QStringLiteral("0"));
        EXPECT_EQ(ChooserOpened, C.Opened);
        EXPECT_EQ(Job->Devices().SelectedScanner(), C.Selected);
        EXPECT_EQ(SourceTypeFromCode(GetPrefs()->GetScanSourceType()), C.StoredType);
    }
}

TEST_F(SourceSelectionTest, NamesThatRunTogetherGiveTheSameDigest) {
    // Each call builds a new job over a fixed list, so only the names differ between the two
    // digests.
    const auto HashWith = [this](QStringList Names) {
        MakeJob(std::make_unique<TListedScanDevices>(Names));
        return Job->GetScanSourcesHash();
    };
    EXPECT_EQ(HashWith({QStringLiteral("AB"), QStringLiteral("C")}),
              HashWith({QStringLiteral("A"), QStringLiteral("BC")}));
}

// Saved settings hold the digest of the device list their choice was made with: the same
// devices must give the same digest, or every user is asked to choose again.
TEST_F(SourceSelectionTest, TheSameDevicesGiveTheDigestSavedSettingsHold) {
    struct Case {
        const char* Name;
        QStringList Devices;
        QString Digest;
    };
    // Fixed digests that saved settings already hold; they must not change when the code that
    // computes them changes.
    const Case Cases[] = {
        {"no devices", {}, QStringLiteral("B05C86AEE86CCB4363C2B92608BFD478")},
        {"the test backend's two devices",
         {Tester, Tester2},
         QStringLiteral("1860D32AC675B3F4377E71798E41D73A")},
        {"a network scanner, its address left out",
         {QStringLiteral("HP Color LaserJet MFP M281fdw eSCL network scanner ip=192.0.2.7")},
         QStringLiteral("B7D3AD572AF50B535C4309E77C189E8F")},
        {"Icelandic letters in Windows-1252, others as '?'",
         {QStringLiteral("Canon CanoScan LiDE 220 flatbed scanner"),
          QStringLiteral("Skanni á skrifstofu – 2. hæð"), QStringLiteral("Сканер")},
         QStringLiteral("F35DD9ECDBC6796F493AB3976A60D5AC")},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        // A listed device set, so the digest depends only on these names and not on the backend.
        MakeJob(std::make_unique<TListedScanDevices>(C.Devices));
        EXPECT_EQ(Job->GetScanSourcesHash(), C.Digest);
    }
}

TEST_F(SourceSelectionTest, WithoutAScreenTheSavedOrElseTheFirstDeviceIsTaken) {
    struct Case {
        const char* Name;
        bool Devices;
        QString SavedName;
        QString Result;
        QString Selected;
    };
    // A digest that does not match makes a screen ask, so these cases show what the headless UI
    // does in its place.
    const Case Cases[] = {
        {"saved device still there", true, Tester2, QStringLiteral("0"), Tester2},
        {"nothing saved", true, QString(), QStringLiteral("0"), Tester},
        // Nobody sees which scanner another one would be: the job refuses instead.
        {"saved device gone", true, QStringLiteral("Epson GT-S50"),
         QStringLiteral("Skanninn „Epson GT-S50“ sem var valinn fannst ekki og ekki er skannað "
                        "af öðrum skanna. Athugaðu að kveikt sé á honum og að hann sé tengdur, "
                        "eða veldu annan skanna í stillingunum."),
         QString()},
        {"no devices", false, QString(), NoneChosen, QString()},
    };
    // The headless UI never calls the fixture's chooser, which is why ChooserOpened must stay 0 in
    // every case.
    THeadlessScanUi Headless(GetLog());
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        // The case without devices uses an empty listed set instead of the test backend.
        if (C.Devices)
            MakeJob(nullptr, &Headless);
        else
            MakeJob(std::make_unique<TListedScanDevices>(QStringList()), &Headless);
        // A changed device list, so the saved name alone is not trusted.
        Save(SourceTypeCode(TSourceType::Scanner), C.SavedName, QStringLiteral("0123"));
        ChooserOpened = 0;
        EXPECT_EQ(Select(), C.Result);
        EXPECT_EQ(ChooserOpened, 0);
        EXPECT_EQ(Job->Devices().SelectedScanner(), C.Selected);
    }
}

// "Leita aftur": the job lists the scanners again and asks with the new list, as often as the
// user asks, until a choice, a cancel or the job's stop.
TEST_F(SourceSelectionTest, LeitaAfturAsksAgainWithTheScannersFoundNow) {
    // A choice asking only for a new search, carrying no source.
    const TSourceChoice SearchAgain{.SearchAgain = true};
    struct Case {
        const char* Name;
        std::vector<std::optional<TSourceChoice>> Answers;
        QString Result;
        TFailureReason Reason;
        QString Selected;
    };
    const Case Cases[] = {
        {"the scanner switched on is chosen",
         {SearchAgain, TSourceChoice{TSourceType::Scanner, Tester2}},
         QStringLiteral("0"),
         TFailureReason::None,
         Tester2},
        {"searched twice, then files",
         {SearchAgain, SearchAgain, TSourceChoice{TSourceType::File, FileSource}},
         QStringLiteral("32002"),
         TFailureReason::None,
         QString()},
        {"searched, then cancelled",
         {SearchAgain, std::nullopt},
         NoneChosen,
         TFailureReason::None,
         QString()},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        // With TSwitchedOnLater the first question sees an empty list and every later one sees
        // both scanners.
        MakeJob(std::make_unique<TSwitchedOnLater>());
        Save(SourceTypeCode(TSourceType::Scanner), Tester2, QStringLiteral("0123"));
        std::vector<QStringList> Shown;
        QStringList SavedShown;
        // Replaces the fixture's chooser: the nth question gets the nth answer, and at() throws if
        // the job asks more often than the case answers.
        Ui.Chooser = [&](const QStringList& Scanners,
                         const QString& Saved) -> std::optional<TSourceChoice> {
            Shown.push_back(Scanners);
            SavedShown << Saved;
            return C.Answers.at(Shown.size() - 1);
        };
        TFailureReason Reason = TFailureReason::None;
        QString Result;
        try {
            Result = QString::number(SourceTypeCode(Job->SelectScanSource()));
        } catch (const EVestlaError& Error) {
            Result = Error.Message();
            Reason = Error.Reason();
        }
        EXPECT_EQ(Result, C.Result);
        EXPECT_EQ(Reason, C.Reason);
        EXPECT_EQ(Job->Devices().SelectedScanner(), C.Selected);
        // The number of questions must equal the number of answers, so a question too few or too
        // many fails here.
        ASSERT_EQ(Shown.size(), C.Answers.size());
        EXPECT_EQ(Shown.front(), QStringList());
        for (size_t Asked = 1; Asked < Shown.size(); ++Asked)
            EXPECT_EQ(Shown[Asked], (QStringList{Tester, Tester2})) << "question " << Asked;
        // The saved scanner is offered each time it is there.
        EXPECT_EQ(SavedShown, QStringList(qsizetype(C.Answers.size()), Tester2));
        // What was chosen from is the list found last.
        EXPECT_EQ(GetPrefs()->GetScanSourceHash(), HashOf({Tester, Tester2}));
    }
    // Read only after the loop, because ScLog releases the logger.
    EXPECT_TRUE(ScLog().contains(QStringLiteral("Searching for scanners again")));
}

// A stop ends the job whatever the chooser answered with it: no new list, no new question.
TEST_F(SourceSelectionTest, AStopEndsLeitaAfturWithoutAskingAgain) {
    MakeJob(std::make_unique<TSwitchedOnLater>());
    std::stop_source Stop;
    int Asked = 0;
    Ui.AnswerDespiteStop = true;
    // The second question requests the stop and still answers SearchAgain; Asked staying at 2
    // shows no third question followed.
    Ui.Chooser = [&](const QStringList&, const QString&) -> std::optional<TSourceChoice> {
        if (++Asked == 2)
            Stop.request_stop();
        // A job that went on asking ends here instead of hanging the test.
        if (Asked > 3)
            return std::nullopt;
        return TSourceChoice{.SearchAgain = true};
    };
    // Scan runs selection under the stop token; the stop must come out as EJobCancelled.
    EXPECT_THROW(Job->Scan(QString(), QString(), QString(), Stop.get_token()), EJobCancelled);
    EXPECT_EQ(Asked, 2);
}

// A scanner chosen in the settings is kept with the digest of the list it was chosen from
// (ScanSourcesHash): the next job takes it while the list is the same, and asks once it changes,
// offering it first.
TEST_F(SourceSelectionTest, AScannerChosenInTheSettingsIsTakenWhileTheListIsTheSame) {
    struct Case {
        const char* Name;
        QStringList ShownInSettings;
        int Opened;
    };
    const Case Cases[] = {
        {"the same scanners", {Tester, Tester2}, 0},
        {"a scanner added since", {Tester2}, 1},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        MakeJob();
        // The digest is made from the list shown in the settings; {Tester2} differs from the
        // current two scanners, so that case must ask.
        Save(SourceTypeCode(TSourceType::Scanner), Tester2, ScanSourcesHash(C.ShownInSettings));
        QString Offered;
        // Answers with whatever saved name it was offered, so Tester2 is selected whether the
        // chooser opens or not.
        Ui.Chooser = [&](const QStringList&, const QString& Saved) -> std::optional<TSourceChoice> {
            ++ChooserOpened;
            Offered = Saved;
            return TSourceChoice{TSourceType::Scanner, Saved};
        };
        ChooserOpened = 0;
        EXPECT_EQ(Select(), QStringLiteral("0"));
        EXPECT_EQ(ChooserOpened, C.Opened);
        EXPECT_EQ(Offered, C.Opened ? Tester2 : QString());
        EXPECT_EQ(Job->Devices().SelectedScanner(), Tester2);
    }
}

TEST_F(SourceSelectionTest, EveryStepIsLogged) {
    MakeJob();
    // Row 0 is Tester, not remembered, so the last lines name Tester and the Twain type.
    Answer = {0, false};
    ASSERT_EQ(Select(), QStringLiteral("0"));
    const QString Log = ScLog();
    const QStringList Expected = {
        QStringLiteral("Source count: 3"),
        QStringLiteral("Twain Source Count: 2"),
        QStringLiteral("WIA Source Count: 0"),
        QStringLiteral("DCIM Source Count: 0"),
        QStringLiteral("Twain source: ") + Tester + QStringLiteral(" [sc]"),
        QStringLiteral("Twain source: ") + Tester2,
        QStringLiteral("Opening source select window"),
        QStringLiteral("Scan source select window result: ") + Tester,
        QStringLiteral("Scan source from GetScanSource: ") + Tester,
        QStringLiteral("Scan source type: Twain"),
    };
    test::ExpectLinesInOrder(Log, Expected);
}

} // namespace
} // namespace vestla
