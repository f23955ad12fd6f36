#pragma once

// What another user of the computer could leave where the program might look: folders of
// another owner, folders open to all, symbolic links. Only root can make a file of another
// user; rows that need one are skipped otherwise, with the reason.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <cstdio>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace vestla::test {

// The user "nobody".
constexpr uid_t OtherUser = 65534;

inline bool CanMakeFilesOfOtherUsers() {
    return ::geteuid() == 0;
}

// The umask for the scope; 022 is what most desktops have.
class TUmask final {
public:
    explicit TUmask(mode_t Mask) : FOld(::umask(Mask)) {}
    ~TUmask() { ::umask(FOld); }
    TUmask(const TUmask&) = delete;
    TUmask& operator=(const TUmask&) = delete;

private:
    mode_t FOld;
};

// Says why a row of a table did not run; the test's other rows still count (a line in
// GoogleTest's own skip form would make CTest count the whole test as skipped).
inline void SkipRow(const char* Row, const char* Why) {
    std::printf("row \"%s\" not run: %s\n", Row, Why);
    std::fflush(stdout);
}

inline constexpr const char* NeedsRoot = "only root can make a folder of another user";

// Whether /tmp is the test's own (support/private_tmp.sh): other programs on the computer,
// such as other tests, may use the names the rows plant there.
inline bool TmpIsOurOwn() {
    return qEnvironmentVariableIsSet("VESTLA_PRIVATE_TMP");
}

inline constexpr const char* NeedsOwnTmp =
    "plants in /tmp only in a /tmp of its own (support/private_tmp.sh; ctest runs it so)";

inline QByteArray Native(const QString& Path) {
    return QFile::encodeName(Path);
}

// The permission bits of what lies at Path (not followed); 0 when nothing does.
inline mode_t ModeAt(const QString& Path) {
    struct stat Info {};
    return ::lstat(Native(Path).constData(), &Info) == 0 ? Info.st_mode & 07777 : 0;
}

inline bool EntryAt(const QString& Path) {
    struct stat Info {};
    return ::lstat(Native(Path).constData(), &Info) == 0;
}

// Removes what lies at Path: a link itself, never what it points to.
inline void RemoveEntry(const QString& Path) {
    if (QFileInfo(Path).isSymLink() || !QFileInfo(Path).isDir())
        QFile::remove(Path);
    else
        QDir(Path).removeRecursively();
}

// A folder with the given mode and owner (owner changed only when it is not ours).
inline bool MakeFolder(const QString& Path, mode_t Mode, uid_t Owner = ::geteuid()) {
    return QDir().mkpath(Path) && ::chmod(Native(Path).constData(), Mode) == 0 &&
           (Owner == ::geteuid() || ::chown(Native(Path).constData(), Owner, Owner) == 0);
}

// What a row planted, removed when the row ends.
class TPlanted final {
public:
    explicit TPlanted(QString Path) : FPath(std::move(Path)) {}
    ~TPlanted() { RemoveEntry(FPath); }
    TPlanted(const TPlanted&) = delete;
    TPlanted& operator=(const TPlanted&) = delete;

private:
    QString FPath;
};

// Environment variables set (or unset) for the scope.
class TEnvironment final {
public:
    TEnvironment() = default;
    ~TEnvironment() {
        for (auto Old = FOld.rbegin(); Old != FOld.rend(); ++Old) {
            if (Old->second)
                qputenv(Old->first.constData(), *Old->second);
            else
                qunsetenv(Old->first.constData());
        }
    }
    TEnvironment(const TEnvironment&) = delete;
    TEnvironment& operator=(const TEnvironment&) = delete;

    void Set(const char* Name, const std::optional<QString>& Value) {
        FOld.emplace_back(Name, qEnvironmentVariableIsSet(Name) ? std::optional(qgetenv(Name))
                                                                : std::nullopt);
        if (Value)
            qputenv(Name, Native(*Value));
        else
            qunsetenv(Name);
    }

private:
    std::vector<std::pair<QByteArray, std::optional<QByteArray>>> FOld;
};

} // namespace vestla::test
