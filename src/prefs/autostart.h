#pragma once

#include <QString>
#include <optional>

namespace vestla {

// The XDG autostart entry "<folder>/<program file name>.desktop" that starts the program when
// the user logs on.
class TAutostartEntry final {
public:
    enum class TApplyResult {
        Done,              // the entry is as wanted (also when nothing had to change)
        FolderUnavailable, // the folder cannot be created or the program's path is unknown
        Failed,            // writing or deleting the entry failed
    };

    TAutostartEntry(QString Folder, QString ProgramPath);

    QString FilePath() const;

    // Whether the entry exists; std::nullopt when the folder cannot be read or the program's
    // path is unknown.
    std::optional<bool> Exists() const;

    // Creates the entry (and its folder) when Enabled, deletes it otherwise. An entry that is
    // already present while Enabled is left as it is, whatever it holds.
    TApplyResult Apply(bool Enabled) const;

private:
    QString FFolder;
    QString FProgramPath;
};

// ProgramPath as one argument of a desktop entry's Exec key: quoted when it holds blanks or
// reserved characters, with '%' doubled and the string escapes applied.
QString DesktopEntryExecArgument(const QString& ProgramPath);

// The whole desktop entry that starts ProgramPath, shown with the installed icon.
QString DesktopEntryText(const QString& ProgramPath);

} // namespace vestla
