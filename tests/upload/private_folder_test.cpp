#include "common/private_folder.h"

#include <QDir>
#include <QFile>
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

TEST(EnsurePrivateFolder, AcceptsOnlyOurOwnRealFolder) {
    QTemporaryDir Parent;
    ASSERT_TRUE(Parent.isValid());
    const QString Own = Parent.filePath(QStringLiteral("own"));
    const QString Foreign = Parent.filePath(QStringLiteral("foreign"));
    const QString Link = Parent.filePath(QStringLiteral("link"));
    const QString File = Parent.filePath(QStringLiteral("file"));
    ASSERT_TRUE(QDir().mkdir(Own));
    ASSERT_TRUE(QDir().mkdir(Foreign));
    ASSERT_EQ(::chown(QFile::encodeName(Foreign).constData(), OtherUser, OtherUser), 0);
    ASSERT_TRUE(QFile::link(Own, Link));
    QFile Plain(File);
    ASSERT_TRUE(Plain.open(QIODevice::WriteOnly));

    struct Case {
        const char* Name;
        QString Path;
        bool Accepted;
    };
    const Case Cases[] = {
        {"new", Parent.filePath(QStringLiteral("new")), true},
        {"existing, ours", Own, true},
        {"owned by someone else", Foreign, false},
        {"symbolic link to our folder", Link, false},
        {"a file", File, false},
        {"parent missing", Parent.filePath(QStringLiteral("missing/new")), false},
    };
    for (const Case& Row : Cases)
        EXPECT_EQ(EnsurePrivateFolder(Row.Path), Row.Accepted) << Row.Name;

    struct stat Info {};
    ASSERT_EQ(::lstat(QFile::encodeName(Parent.filePath(QStringLiteral("new"))).constData(), &Info),
              0);
    EXPECT_EQ(Info.st_mode & 0777, 0700u) << "a new folder is for the user alone";
}

} // namespace
} // namespace vestla
