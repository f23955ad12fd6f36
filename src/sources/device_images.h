#pragma once

#include "common/source_type.h"

#include <QList>
#include <QPixmap>

namespace vestla {

// The device pictures of source lists, 16 x 16, indexed as the lists use them.
class TDImages final {
public:
    enum TIndex { Scanner = 0, File = 1 };

    TDImages();
    TDImages(const TDImages&) = delete;
    TDImages& operator=(const TDImages&) = delete;

    const QList<QPixmap>& imlDevices() const { return FDevices; }

private:
    QList<QPixmap> FDevices;
};

// The program's one image list, made on first use and dropped with the application object.
// GUI thread only, while a QGuiApplication exists.
const TDImages& DImages();

// The picture of a source type: files get theirs, every other type the scanner's.
int DeviceImageIndex(TSourceType Type);

} // namespace vestla
