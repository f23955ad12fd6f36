#pragma once

#include <QComboBox>

namespace vestla {

// A combo box of source entries: the list draws its entries as the device lists do, and the
// closed box shortens the chosen entry with "..." the same way (not clipped, not with the
// style's own ellipsis).
class TDeviceComboBox final : public QComboBox {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TDeviceComboBox)

public:
    explicit TDeviceComboBox(QWidget* Parent = nullptr);

protected:
    void paintEvent(QPaintEvent* Event) override;
};

} // namespace vestla
