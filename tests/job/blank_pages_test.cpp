// Blank sheets from the feeder, as SANE's test device gives them when its picture is "Solid
// white". SANE reads its configuration once a process, so this runs in a process of its own.
#include "pdf_tools.h"
#include "recording_scan_ui.h"
#include "sane_test_backend.h"
#include "test_device.h"

#include "devices/sane_scan_devices.h"
#include "job/scan_job.h"
#include "wiring/setup.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace vestla {
namespace {

class BlankPagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(FHome.isValid() && FConfig.isValid());
        qputenv("HOME", FHome.path().toUtf8());
        qputenv("TMPDIR", FHome.path().toUtf8());
        UseSaneTestBackend();
        // The repository's configuration, with a white sheet for a picture.
        for (const QString& Name : {QStringLiteral("dll.conf"), QStringLiteral("test.conf")}) {
            QFile From(QDir(QString::fromUtf8(qgetenv("SANE_CONFIG_DIR"))).filePath(Name));
            ASSERT_TRUE(From.open(QIODevice::ReadOnly));
            QFile To(FConfig.filePath(Name));
            ASSERT_TRUE(To.open(QIODevice::WriteOnly));
            To.write(From.readAll().replace("test-picture \"Color pattern\"",
                                            "test-picture \"Solid white\""));
        }
        qputenv("SANE_CONFIG_DIR", FConfig.path().toUtf8());
        SetupLogger();
        SetupPreferences();
        test::RememberTestDevice(*GetPrefs());
        GetPrefs()->SetTwainAutoFeed(1);
        FDevices = std::make_unique<TSaneScanDevices>();
        Job = std::make_unique<TScanJob>(TJobServices{GetLog(), GetPrefs(), FHome.path()},
                                         *FDevices, Ui);
    }
    void TearDown() override {
        Job.reset();
        FDevices.reset();
        ReleaseLoggingAndPrefs();
        qunsetenv("TMPDIR");
    }

    QTemporaryDir FHome;
    QTemporaryDir FConfig;
    test::TRecordingScanUi Ui;
    std::unique_ptr<TSaneScanDevices> FDevices;
    std::unique_ptr<TScanJob> Job;
};

TEST_F(BlankPagesTest, BlankSheetsAreLeftOutOnlyWhenAsked) {
    GetPrefs()->SetSkipBlankPages(0);
    const QString Kept = Job->Scan(QString(), QString(), QString());
    EXPECT_EQ(Job->PageCount, 10);
    EXPECT_EQ(test::PdfInfo(Kept)[QStringLiteral("Pages")], QStringLiteral("10"));

    // Every sheet left out: no document, and the job says so.
    GetPrefs()->SetSkipBlankPages(50);
    try {
        Job->Scan(QString(), QString(), QString());
        ADD_FAILURE() << "a job of blank sheets succeeded";
    } catch (const EVestlaError& Error) {
        EXPECT_EQ(Error.Message(), QStringLiteral("Engin síða var skönnuð"));
    }
    EXPECT_EQ(Job->PageCount, 0);
}

} // namespace
} // namespace vestla
