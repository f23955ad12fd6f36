/*
 * Builds and manages the desktop entry file that starts the program at login. TAutostartEntry
 * derives the file's path from the folder and the program's file name, reports whether the file
 * exists, and creates or removes it. The file's text comes from DesktopEntryText, whose Exec value
 * passes through quoting, '%' doubling and string escaping, in that order.
 */
#include "prefs/autostart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <algorithm>
#include <utility>

using namespace Qt::StringLiterals;

namespace vestla {

namespace {

// Characters that force quoting of an Exec argument under the freedesktop desktop entry rules.
constexpr QStringView ReservedExecCharacters = u" \t\n\"'\\><~|&;$*?#()`";

// Characters that must be escaped with a backslash inside a quoted Exec argument.
constexpr QStringView EscapedInQuotes = u"\"`$\\";

// Quotes only when a reserved character appears, and inside the quotes '"', '`', '$' and '\' each
// get a backslash, so /opt/My App/run becomes "/opt/My App/run".
QString QuoteExecArgument(const QString& Argument) {
    const bool NeedsQuotes = std::any_of(Argument.begin(), Argument.end(), [](QChar Character) {
        return ReservedExecCharacters.contains(Character);
    });
    if (!NeedsQuotes) {
        return Argument;
    }
    QString Quoted = u"\""_s;
    for (const QChar Character : Argument) {
        if (EscapedInQuotes.contains(Character)) {
            Quoted += u'\\';
        }
        Quoted += Character;
    }
    return Quoted + u'"';
}

// The escapes of a desktop entry value of type string, applied after the quoting.
QString EscapeDesktopString(const QString& Value) {
    QString Escaped;
    Escaped.reserve(Value.size());
    for (const QChar Character : Value) {
        switch (Character.unicode()) {
        case u'\\':
            Escaped += u"\\\\"_s;
            break;
        case u'\n':
            Escaped += u"\\n"_s;
            break;
        case u'\t':
            Escaped += u"\\t"_s;
            break;
        case u'\r':
            Escaped += u"\\r"_s;
            break;
        default:
            Escaped += Character;
        }
    }
    return Escaped;
}

} // namespace

TAutostartEntry::TAutostartEntry(QString Folder, QString ProgramPath)
    : FFolder(std::move(Folder)), FProgramPath(std::move(ProgramPath)) {
}

QString TAutostartEntry::FilePath() const {
    // The file is named after the program's file name alone: with the program at /usr/bin/prog,
    // the entry is <folder>/prog.desktop.
    return FFolder + u'/' + QFileInfo(FProgramPath).fileName() + u".desktop"_s;
}

std::optional<bool> TAutostartEntry::Exists() const {
    if (FProgramPath.isEmpty()) {
        return std::nullopt;
    }
    const QFileInfo Folder(FFolder);
    // A folder that does not exist yet means no entry (false); one that exists but is not a
    // readable folder gives no answer.
    if (Folder.exists() && !(Folder.isDir() && Folder.isReadable())) {
        return std::nullopt;
    }
    return QFileInfo::exists(FilePath());
}

TAutostartEntry::TApplyResult TAutostartEntry::Apply(bool Enabled) const {
    if (FProgramPath.isEmpty()) {
        return TApplyResult::FolderUnavailable;
    }
    const QString Path = FilePath();
    // Present and disabled deletes the entry. Present and enabled, or absent and disabled, needs
    // nothing. Only absent and enabled goes on to create the entry.
    const bool Present = QFileInfo::exists(Path);
    if (Present && !Enabled) {
        return QFile::remove(Path) ? TApplyResult::Done : TApplyResult::Failed;
    }
    if (Present || !Enabled) {
        return TApplyResult::Done;
    }
    if (!QDir().mkpath(FFolder)) {
        return TApplyResult::FolderUnavailable;
    }
    // QSaveFile replaces the path only on commit, so a failed write leaves no partial entry
    // behind.
    QSaveFile File(Path);
    if (!File.open(QIODevice::WriteOnly)) {
        return TApplyResult::Failed;
    }
    File.write(DesktopEntryText(FProgramPath).toUtf8());
    return File.commit() ? TApplyResult::Done : TApplyResult::Failed;
}

// The escapes stack: a path a\b becomes "a\\b" after quoting, then "a\\\\b" after
// EscapeDesktopString.
QString DesktopEntryExecArgument(const QString& ProgramPath) {
    QString Argument = QuoteExecArgument(ProgramPath);
    // A lone '%' would start a field code.
    Argument.replace(u'%', u"%%"_s);
    return EscapeDesktopString(Argument);
}

QString DesktopEntryText(const QString& ProgramPath) {
    return u"[Desktop Entry]\n"
           u"Type=Application\n"
           u"Name=VestlaRozedu\n"
           u"Exec="_s +
           DesktopEntryExecArgument(ProgramPath) +
           u"\n"
           u"Icon=" VESTLA_ICON_NAME "\n"
           u"X-GNOME-Autostart-enabled=true\n"_s;
}

} // namespace vestla
