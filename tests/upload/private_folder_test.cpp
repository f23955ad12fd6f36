#include "common/private_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vestla {
namespace {

// Any uid that is not ours; the tests run as root, so chown works.
constexpr uid_t OtherUser = 12345;

TEST(PrivateTempFolder, IsPerUser) {
    EXPECT_EQ(PrivateTempFolder(), QStringLiteral("/tmp/VestlaRozedu-%1").arg(::geteuid()));
}

mode_t ModeOf(const QString& Path) {
    struct stat Info {};
    return ::lstat(QFile::encodeName(Path).constData(), &Info) == 0 ? Info.st_mode & 07777 : 0;
}

TEST(EnsurePrivateFolder, AcceptsOnlyOurOwnRealFolderAndClosesItToOthers) {
    QTemporaryDir Parent;
    ASSERT_TRUE(Parent.isValid());
    const auto In = [&](const char* Name) {
        return Parent.filePath(QString::fromUtf8(Name));
    };
    // Folders made with a mode; umask does not apply to chmod.
    const auto MakeFolder = [&](const char* Name, mode_t Mode) {
        ASSERT_TRUE(QDir().mkdir(In(Name)));
        ASSERT_EQ(::chmod(QFile::encodeName(In(Name)).constData(), Mode), 0);
    };
    MakeFolder("own", 0700);
    MakeFolder("own-open", 0777);
    MakeFolder("own-readable", 0755);
    MakeFolder("own-sticky", 01777);
    MakeFolder("foreign", 0777);
    ASSERT_EQ(::chown(QFile::encodeName(In("foreign")).constData(), OtherUser, OtherUser), 0);
    MakeFolder("open-target", 0777);
    ASSERT_TRUE(QFile::link(In("open-target"), In("link")));
    QFile Plain(In("file"));
    ASSERT_TRUE(Plain.open(QIODevice::WriteOnly));

    struct Case {
        const char* Name;
        QString Path;
        bool Accepted;
        // The mode of what lies at Path afterwards (of a link: its target's).
        mode_t ModeAfter;
    };
    const Case Cases[] = {
        {"new", In("new"), true, 0700},
        {"existing, ours", In("own"), true, 0700},
        {"ours, open to everybody", In("own-open"), true, 0700},
        {"ours, readable by others", In("own-readable"), true, 0700},
        {"ours, sticky and open", In("own-sticky"), true, 0700},
        {"owned by someone else: left as it is", In("foreign"), false, 0777},
        {"symbolic link to an open folder of ours: not followed", In("link"), false, 0777},
        {"a file", In("file"), false, ModeOf(In("file"))},
        {"parent missing", In("missing/new"), false, 0},
    };
    for (const Case& Row : Cases) {
        EXPECT_EQ(EnsurePrivateFolder(Row.Path), Row.Accepted) << Row.Name;
        EXPECT_EQ(ModeOf(QFileInfo(Row.Path).canonicalFilePath()), Row.ModeAfter) << Row.Name;
    }
}

} // namespace
} // namespace vestla
