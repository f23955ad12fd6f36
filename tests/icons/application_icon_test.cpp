#include "icons/application_icon.h"

#include <QImage>
#include <gtest/gtest.h>

namespace vestla {
namespace {

// The icon comes from a resource compiled into a static library: a missing resource would
// leave the window and the tray with an empty icon and no error.
TEST(ApplicationIconTest, CarriesEveryRenderedSize) {
    const QIcon Icon = ApplicationIcon();
    ASSERT_FALSE(Icon.isNull());
    const QList<QSize> Sizes = Icon.availableSizes();
    for (const int Size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        SCOPED_TRACE(Size);
        EXPECT_TRUE(Sizes.contains(QSize(Size, Size)));
        const QImage Image = Icon.pixmap(Size, Size).toImage();
        EXPECT_EQ(Image.size(), QSize(Size, Size));
        // The light bar crosses the middle of the sheet.
        EXPECT_GT(qAlpha(Image.pixel(Size / 2, Size / 2)), 0);
    }
}

} // namespace
} // namespace vestla
