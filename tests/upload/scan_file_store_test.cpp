#include "upload/scan_file_store.h"

#include "common/errors.h"
#include "common/private_folder.h"
#include "wiring/setup.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vestla {
namespace {

bool EntryExists(const QString& Path) {
    struct stat Info {};
    return ::lstat(QFile::encodeName(Path).constData(), &Info) == 0;
}

void MakeFile(const QString& Path) {
    QFile File(Path);
    ASSERT_TRUE(File.open(QIODevice::WriteOnly)) << Path.toStdString();
    File.write("%PDF-1.4\n");
}

// A folder that unlink cannot remove, as a PDF open in a viewer cannot be on Windows.
void MakeFullFolder(const QString& Path) {
    ASSERT_TRUE(QDir().mkpath(Path)) << Path.toStdString();
    MakeFile(Path + QStringLiteral("/inside.txt"));
}

// Each test gets its own HOME (for the log files) and TMPDIR, and the real logger.
class ScanFileStore : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(FHome.isValid() && FTemp.isValid());
        FOldHome = qgetenv("HOME");
        FOldTemp =
            qEnvironmentVariableIsSet("TMPDIR") ? std::optional(qgetenv("TMPDIR")) : std::nullopt;
        qputenv("HOME", QFile::encodeName(FHome.path()));
        qputenv("TMPDIR", QFile::encodeName(FTemp.path()));
        SetupLogger();
    }

    void TearDown() override {
        ReleaseLoggingAndPrefs();
        qputenv("HOME", FOldHome);
        if (FOldTemp)
            qputenv("TMPDIR", *FOldTemp);
        else
            qunsetenv("TMPDIR");
    }

    // Ends the logger, so everything queued is written, and returns the "sc" log.
    QString ScLog() {
        ReleaseLoggingAndPrefs();
        QFile Log(GetAppFolder() + QStringLiteral("/upload_tests.00.sc.log"));
        EXPECT_TRUE(Log.open(QIODevice::ReadOnly)) << Log.fileName().toStdString();
        return QString::fromUtf8(Log.readAll());
    }

    // A line of the log whose message is Message.
    static bool HasLine(const QString& Log, const QString& Message) {
        const QString Ending = QStringLiteral("] ") + Message + QStringLiteral(" [sc]");
        for (QStringView Line : QStringView(Log).split(QLatin1Char('\n'))) {
            if (Line.endsWith(QLatin1Char('\r')))
                Line.chop(1);
            if (Line.endsWith(Ending))
                return true;
        }
        return false;
    }

    QString ScanFolder() const { return FTemp.path() + QStringLiteral("/Vevara/"); }

    QTemporaryDir FHome;
    QTemporaryDir FTemp;
    QByteArray FOldHome;
    std::optional<QByteArray> FOldTemp;
};

TEST_F(ScanFileStore, NewNameDeletesOldPdfFilesOnly) {
    enum TKind { File, FullFolder, LinkOutside, DanglingLink };
    struct Entry {
        const char* Name;
        TKind Kind;
        // The mask "*.pdf", ignoring case, or exactly a temporary file of the PDF writer.
        bool Matches;
        bool Removed;
    };
    const Entry Entries[] = {
        {"old.pdf", File, true, true},
        {"UPPER.PDF", File, true, true},
        {"Mixed.Pdf", File, true, true},
        {".hidden.pdf", File, true, true},
        {"link.pdf", LinkOutside, true, true},
        {"dangling.pdf", DanglingLink, true, true},
        {"stuck.pdf", FullFolder, true, false},
        {"note.txt", File, false, false},
        {"old.pdf.bak", File, false, false},
        {"pdf", File, false, false},
        {"folder", FullFolder, false, false},
        // Left by a job killed while it wrote its PDF.
        {"DUVIR_123456.pdf.a1B2c3", File, true, true},
        {"DUVIR_0.pdf.ZZZZZZ", File, true, true},
        {"DUVIR_77.pdf.Xy12ab", FullFolder, true, false},
        {"DUVIR_123456.pdf.a1B2c", File, false, false},
        {"DUVIR_123456.pdf.a1B2c3d", File, false, false},
        {"DUVIR_123456.pdf.a1-2c3", File, false, false},
        {"duvir_123456.pdf.a1B2c3", File, false, false},
        {"DUVIR_12x.pdf.a1B2c3", File, false, false},
        {"DUVIR_.pdf.a1B2c3", File, false, false},
        {"XDUVIR_1.pdf.a1B2c3", File, false, false},
    };
    const QString Outside = FTemp.path() + QStringLiteral("/outside.pdf");
    MakeFile(Outside);
    ASSERT_TRUE(QDir().mkpath(ScanFolder()));
    for (const Entry& Row : Entries) {
        const QString Path = ScanFolder() + QString::fromUtf8(Row.Name);
        switch (Row.Kind) {
        case File:
            MakeFile(Path);
            break;
        case FullFolder:
            MakeFullFolder(Path);
            break;
        case LinkOutside:
            ASSERT_TRUE(QFile::link(Outside, Path));
            break;
        case DanglingLink:
            ASSERT_TRUE(QFile::link(FTemp.path() + QStringLiteral("/gone"), Path));
            break;
        }
    }

    const QString Name = NewScanFileName(*GetLog());

    const QString Log = ScLog();
    for (const Entry& Row : Entries) {
        const QString Path = ScanFolder() + QString::fromUtf8(Row.Name);
        EXPECT_EQ(EntryExists(Path), !Row.Removed) << Row.Name;
        EXPECT_EQ(HasLine(Log, QStringLiteral("Eyði: ") + Path), Row.Matches) << Row.Name;
        EXPECT_EQ(HasLine(Log, QStringLiteral("Gat ekki eytt: ") + Path),
                  Row.Matches && !Row.Removed)
            << Row.Name;
    }
    EXPECT_TRUE(EntryExists(Outside)) << "a link was followed";
    EXPECT_TRUE(Name.startsWith(ScanFolder()));
    EXPECT_FALSE(EntryExists(Name));
}

TEST_F(ScanFileStore, EachJobGetsAFreshNameAndDeletesThePreviousPdf) {
    const QRegularExpression Pattern(QStringLiteral("^DUVIR_(0|[1-9][0-9]*)\\.pdf$"));
    QString Previous;
    for (int Job = 0; Job < 3; ++Job) {
        const QString Path = NewScanFileName(*GetLog());
        const QFileInfo Info(Path);
        EXPECT_EQ(Info.absolutePath() + QLatin1Char('/'), ScanFolder()) << "job " << Job;
        const QRegularExpressionMatch Match = Pattern.match(Info.fileName());
        ASSERT_TRUE(Match.hasMatch()) << Info.fileName().toStdString();
        bool Fits = false;
        Match.captured(1).toUInt(&Fits);
        EXPECT_TRUE(Fits) << "tick count beyond 32 bits: " << Info.fileName().toStdString();
        EXPECT_FALSE(EntryExists(Path)) << "job " << Job;
        if (!Previous.isEmpty()) {
            EXPECT_FALSE(EntryExists(Previous)) << "job " << Job << " kept the previous PDF";
        }
        MakeFile(Path);
        Previous = Path;
    }
    EXPECT_EQ(QDir(ScanFolder()).entryList(QDir::Files).size(), 1);
}

TEST_F(ScanFileStore, TakenNameWaitsForTheNextTick) {
    // "DUVIR_7.pdf" cannot be deleted, so the counter must move on to 8.
    MakeFullFolder(ScanFolder() + QStringLiteral("DUVIR_7.pdf"));
    std::vector<std::uint32_t> Ticks{7, 7, 7, 8, 9};
    std::size_t Calls = 0;
    const QString Path = NewScanFileName(*GetLog(), [&] { return Ticks.at(Calls++); });
    EXPECT_EQ(Path, ScanFolder() + QStringLiteral("DUVIR_8.pdf"));
}

TEST_F(ScanFileStore, LogsTheTemporaryFolderWithOneTrailingSeparator) {
    const QString Plain = FTemp.path();
    const QString Trailing = FTemp.path() + QStringLiteral("/other/");
    for (const QString& Folder : {Plain, Trailing}) {
        qputenv("TMPDIR", QFile::encodeName(Folder));
        NewScanFileName(*GetLog());
    }
    const QString Log = ScLog();
    EXPECT_TRUE(
        HasLine(Log, QStringLiteral("Windows temp skráarsvæði: ") + Plain + QLatin1Char('/')));
    EXPECT_TRUE(HasLine(Log, QStringLiteral("Windows temp skráarsvæði: ") + Trailing));
}

TEST_F(ScanFileStore, MakesMissingLevelsAndAPrivateScanFolder) {
    const QString Deep = FTemp.path() + QStringLiteral("/a/b");
    qputenv("TMPDIR", QFile::encodeName(Deep));
    const QString Path = NewScanFileName(*GetLog());
    EXPECT_TRUE(Path.startsWith(Deep + QStringLiteral("/Vevara/DUVIR_")));
    struct stat Info {};
    ASSERT_EQ(::lstat(QFile::encodeName(Deep + QStringLiteral("/Vevara")).constData(), &Info), 0);
    EXPECT_EQ(Info.st_mode & 0777, 0700u);
}

TEST_F(ScanFileStore, AnExistingScanFolderIsClosedToOthers) {
    const QString Vevara = FTemp.path() + QStringLiteral("/Vevara");
    ASSERT_TRUE(QDir().mkpath(Vevara));
    ASSERT_EQ(::chmod(QFile::encodeName(Vevara).constData(), 0777), 0);
    const QString Path = NewScanFileName(*GetLog());
    EXPECT_TRUE(Path.startsWith(Vevara + QStringLiteral("/DUVIR_")));
    struct stat Info {};
    ASSERT_EQ(::lstat(QFile::encodeName(Vevara).constData(), &Info), 0);
    EXPECT_EQ(Info.st_mode & 07777, 0700u);
}

TEST_F(ScanFileStore, RefusesAScanFolderThatIsNotOurs) {
    constexpr uid_t OtherUser = 12345;
    const QString Victim = QStringLiteral("victim.pdf");
    struct Case {
        const char* Name;
        std::function<void(const QString& Vevara)> Prepare;
        QString TempFolder;
    };
    const QString Elsewhere = FTemp.path() + QStringLiteral("/elsewhere");
    const Case Cases[] = {
        {"symbolic link",
         [&](const QString& Vevara) {
             ASSERT_TRUE(QDir().mkpath(Elsewhere));
             MakeFile(Elsewhere + QLatin1Char('/') + Victim);
             ASSERT_TRUE(QFile::link(Elsewhere, Vevara));
         },
         FTemp.path() + QStringLiteral("/t1")},
        {"owned by someone else",
         [&](const QString& Vevara) {
             ASSERT_TRUE(QDir().mkpath(Vevara));
             MakeFile(Vevara + QLatin1Char('/') + Victim);
             ASSERT_EQ(::chown(QFile::encodeName(Vevara).constData(), OtherUser, OtherUser), 0);
         },
         FTemp.path() + QStringLiteral("/t2")},
        {"a file", [&](const QString& Vevara) { MakeFile(Vevara); },
         FTemp.path() + QStringLiteral("/t3")},
        // The temporary folder lies below a file, so nothing can be made there.
        {"cannot be made", [](const QString&) {}, FTemp.path() + QStringLiteral("/t4/sub")},
    };
    MakeFile(FTemp.path() + QStringLiteral("/t4"));
    for (const Case& Row : Cases) {
        const QString Vevara = Row.TempFolder + QStringLiteral("/Vevara");
        QDir().mkpath(Row.TempFolder);
        Row.Prepare(Vevara);
        qputenv("TMPDIR", QFile::encodeName(Row.TempFolder));
        try {
            NewScanFileName(*GetLog());
            ADD_FAILURE() << Row.Name << ": no exception";
        } catch (const EVestlaError& Error) {
            EXPECT_EQ(Error.Message(), QStringLiteral("Gat ekki lesið skráarsvæði: ") + Vevara)
                << Row.Name;
        }
        if (QFileInfo(Vevara).isDir()) {
            EXPECT_TRUE(EntryExists(Vevara + QLatin1Char('/') + Victim)) << Row.Name;
        }
    }
}

TEST(GetTempFolder, TakesTmpdirOrThePrivateFolder) {
    const std::optional<QByteArray> Old =
        qEnvironmentVariableIsSet("TMPDIR") ? std::optional(qgetenv("TMPDIR")) : std::nullopt;
    struct Case {
        const char* Name;
        std::optional<QByteArray> Tmpdir;
        QString Folder;
    };
    const Case Cases[] = {
        {"plain", QByteArray("/var/tmp/x"), QStringLiteral("/var/tmp/x/")},
        {"trailing separator", QByteArray("/var/tmp/x/"), QStringLiteral("/var/tmp/x/")},
        {"unset", std::nullopt, PrivateTempFolder() + QLatin1Char('/')},
        {"empty", QByteArray(""), PrivateTempFolder() + QLatin1Char('/')},
    };
    for (const Case& Row : Cases) {
        if (Row.Tmpdir)
            qputenv("TMPDIR", *Row.Tmpdir);
        else
            qunsetenv("TMPDIR");
        EXPECT_EQ(GetTempFolder(), Row.Folder) << Row.Name;
    }
    if (Old)
        qputenv("TMPDIR", *Old);
    else
        qunsetenv("TMPDIR");
}

TEST(ScanFileName, DecimalTickCountWithoutPadding) {
    struct Case {
        std::uint32_t Ticks;
        const char* Name;
    };
    const Case Cases[] = {{0, "DUVIR_0.pdf"},
                          {123456789, "DUVIR_123456789.pdf"},
                          {4294967295u, "DUVIR_4294967295.pdf"}};
    for (const Case& Row : Cases)
        EXPECT_EQ(ScanFileName(Row.Ticks).toStdString(), Row.Name);
}

// Seconds since boot as the kernel reports them, in hundredths.
std::uint64_t UptimeMilliseconds() {
    QFile Uptime(QStringLiteral("/proc/uptime"));
    if (!Uptime.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray Seconds = Uptime.readAll().split(' ').value(0);
    return std::uint64_t(Seconds.toDouble() * 1000.0);
}

TEST(GetTickCount, CountsMillisecondsSinceBoot) {
    const std::uint64_t Before = UptimeMilliseconds();
    const std::uint32_t Ticks = GetTickCount();
    const std::uint64_t After = UptimeMilliseconds();
    if (Before == 0 || (Before >> 32) != ((After + 10) >> 32))
        GTEST_SKIP() << "no /proc/uptime, or the counter wraps right now";
    // /proc/uptime is rounded down to hundredths.
    EXPECT_GE(Ticks, std::uint32_t(Before));
    EXPECT_LE(Ticks, std::uint32_t(After + 10));
}

} // namespace
} // namespace vestla
