/*
 * Gathers every file under the icon resource folder and its subfolders into one icon, each file as
 * another image.
 */
#include "icons/application_icon.h"

#include <QDirIterator>

namespace vestla {

QIcon ApplicationIcon() {
    QIcon Icon;
    QDirIterator Sizes(QStringLiteral(":/icons/hicolor"), QDir::Files,
                       QDirIterator::Subdirectories);
    while (Sizes.hasNext())
        Icon.addFile(Sizes.next());
    return Icon;
}

} // namespace vestla
