#include "common/private_folder.h"
#include "planted_folders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace vestla {
namespace {

using test::ModeAt;
using test::OtherUser;

TEST(EnsurePrivateFolder, AcceptsOnlyOurOwnRealFolderAndClosesItToOthers) {
    const test::TUmask Umask(022);
    QTemporaryDir Parent;
    ASSERT_TRUE(Parent.isValid());
    const auto In = [&](const char* Name) {
        return Parent.filePath(QString::fromUtf8(Name));
    };
    ASSERT_TRUE(test::MakeFolder(In("own"), 0700));
    ASSERT_TRUE(test::MakeFolder(In("own-open"), 0777));
    ASSERT_TRUE(test::MakeFolder(In("own-readable"), 0755));
    ASSERT_TRUE(test::MakeFolder(In("own-sticky"), 01777));
    ASSERT_TRUE(test::MakeFolder(In("open-parent"), 0777));
    const bool Root = test::CanMakeFilesOfOtherUsers();
    if (Root) {
        ASSERT_TRUE(test::MakeFolder(In("foreign"), 0777, OtherUser));
    }
    ASSERT_TRUE(test::MakeFolder(In("open-target"), 0777));
    ASSERT_TRUE(QFile::link(In("open-target"), In("link")));
    QFile Plain(In("file"));
    ASSERT_TRUE(Plain.open(QIODevice::WriteOnly));

    struct Case {
        const char* Name;
        QString Path;
        bool Accepted;
        // The mode of what lies at Path afterwards (of a link: its target's).
        mode_t ModeAfter;
        // Folders above Path and their modes afterwards.
        std::vector<std::pair<QString, mode_t>> Above = {};
        bool NeedsRoot = false;
    };
    const Case Cases[] = {
        {"new", In("new"), true, 0700},
        {"existing, ours", In("own"), true, 0700},
        {"ours, open to everybody", In("own-open"), true, 0700},
        {"ours, readable by others", In("own-readable"), true, 0700},
        {"ours, sticky and open", In("own-sticky"), true, 0700},
        {"trailing separator", In("own-open") + u'/', true, 0700},
        {"owned by someone else: left as it is", In("foreign"), false, 0777, {}, true},
        {"symbolic link to an open folder of ours: not followed", In("link"), false, 0777},
        {"symbolic link with a trailing separator: not followed", In("link") + u'/', false, 0777},
        {"a file", In("file"), false, ModeAt(In("file"))},
        {"missing levels are made private too",
         In("a/b/new"),
         true,
         0700,
         {{In("a"), 0700}, {In("a/b"), 0700}}},
        {"an existing folder above is the user's own and left as it is",
         In("open-parent/new"),
         true,
         0700,
         {{In("open-parent"), 0777}}},
        {"below a file", In("file/new"), false, 0},
        {"empty", QString(), false, 0},
    };
    for (const Case& Row : Cases) {
        if (Row.NeedsRoot && !Root) {
            test::SkipRow(Row.Name, test::NeedsRoot);
            continue;
        }
        EXPECT_EQ(EnsurePrivateFolder(Row.Path), Row.Accepted) << Row.Name;
        EXPECT_EQ(IsPrivateFolder(Row.Path), Row.Accepted) << Row.Name;
        if (!Row.Path.isEmpty()) {
            EXPECT_EQ(ModeAt(QFileInfo(Row.Path).canonicalFilePath()), Row.ModeAfter) << Row.Name;
        }
        for (const auto& [Folder, Mode] : Row.Above) {
            EXPECT_EQ(ModeAt(Folder), Mode) << Row.Name << ": " << Folder.toStdString();
        }
    }
}

TEST(OwnRuntimeFolder, OnlyARealFolderOfOursClosedToOthers) {
    QTemporaryDir Scratch;
    ASSERT_TRUE(Scratch.isValid());
    const auto In = [&](const char* Name) {
        return Scratch.filePath(QString::fromUtf8(Name));
    };
    const bool Root = test::CanMakeFilesOfOtherUsers();
    ASSERT_TRUE(test::MakeFolder(In("ours"), 0700));
    ASSERT_TRUE(test::MakeFolder(In("open"), 0755));
    if (Root) {
        ASSERT_TRUE(test::MakeFolder(In("foreign"), 0700, OtherUser));
    }
    ASSERT_TRUE(QFile::link(In("ours"), In("link")));
    QFile Plain(In("file"));
    ASSERT_TRUE(Plain.open(QIODevice::WriteOnly));

    struct Case {
        const char* Name;
        std::optional<QString> Value;
        QString Expected;
        bool NeedsRoot = false;
    };
    const Case Cases[] = {
        {"ours, 0700", In("ours"), In("ours")},
        {"ours, with a trailing separator", In("ours") + u'/', In("ours")},
        {"mode 0755: not used, not changed", In("open"), QString()},
        {"another user's", In("foreign"), QString(), true},
        {"a symbolic link to a folder of ours", In("link"), QString()},
        {"a symbolic link, with a trailing separator", In("link") + u'/', QString()},
        {"a file", In("file"), QString()},
        {"missing", In("missing"), QString()},
        {"relative", QStringLiteral("ours"), QString()},
        {"empty", QString(), QString()},
        {"unset", std::nullopt, QString()},
    };
    for (const Case& Row : Cases) {
        if (Row.NeedsRoot && !Root) {
            test::SkipRow(Row.Name, test::NeedsRoot);
            continue;
        }
        test::TEnvironment Environment;
        Environment.Set("XDG_RUNTIME_DIR", Row.Value);
        EXPECT_EQ(OwnRuntimeFolder().toStdString(), Row.Expected.toStdString()) << Row.Name;
    }
    EXPECT_EQ(ModeAt(In("open")), 0755u);
    EXPECT_EQ(ModeAt(In("foreign")), Root ? 0700u : 0u);
}

TEST(CreateOwnerOnlyFile, MakesOrClosesTheUsersOwnFileOnly) {
    const test::TUmask Umask(022);
    QTemporaryDir Scratch;
    ASSERT_TRUE(Scratch.isValid());
    const auto In = [&](const char* Name) {
        return Scratch.filePath(QString::fromUtf8(Name));
    };
    const auto Write = [](const QString& Path, mode_t Mode) {
        QFile File(Path);
        ASSERT_TRUE(File.open(QIODevice::WriteOnly));
        File.write("kept");
        File.close();
        ASSERT_EQ(::chmod(QFile::encodeName(Path).constData(), Mode), 0);
    };
    const bool Root = test::CanMakeFilesOfOtherUsers();
    Write(In("readable"), 0644);
    Write(In("foreign"), 0644);
    if (Root) {
        ASSERT_EQ(::chown(QFile::encodeName(In("foreign")).constData(), OtherUser, OtherUser), 0);
    }
    ASSERT_TRUE(QDir().mkdir(In("folder")));

    struct Case {
        const char* Name;
        QString Path;
        bool Made;
        mode_t ModeAfter;
        QByteArray ContentAfter;
        bool NeedsRoot = false;
    };
    const Case Cases[] = {
        {"missing: made empty", In("new"), true, 0600, ""},
        {"ours, readable by others: closed, kept", In("readable"), true, 0600, "kept"},
        {"another user's: left as it is", In("foreign"), false, 0644, "kept", true},
        {"a folder", In("folder"), false, 0755, ""},
    };
    for (const Case& Row : Cases) {
        if (Row.NeedsRoot && !Root) {
            test::SkipRow(Row.Name, test::NeedsRoot);
            continue;
        }
        EXPECT_EQ(CreateOwnerOnlyFile(Row.Path), Row.Made) << Row.Name;
        EXPECT_EQ(ModeAt(Row.Path), Row.ModeAfter) << Row.Name;
        QFile File(Row.Path);
        if (File.open(QIODevice::ReadOnly)) {
            EXPECT_EQ(File.readAll(), Row.ContentAfter) << Row.Name;
        }
    }
}

} // namespace
} // namespace vestla
