#include "logging/app_folder.h"

#include <QDir>
#include <QStandardPaths>

namespace vestla {

QString JoinPath(const QString& Left, const QString& Right) {
    if (Left.isEmpty() || QDir::isAbsolutePath(Right)) {
        return Right;
    }
    if (Left.endsWith(u'/')) {
        return Left + Right;
    }
    return Left + u'/' + Right;
}

QString GetAppFolder() {
    // Empty when the system cannot tell; the folder is then relative to the current one.
    const QString Documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return JoinPath(JoinPath(Documents, QString::fromUtf16(AppFolderName)),
                    QString::fromUtf16(AppFolderVersion));
}

} // namespace vestla
