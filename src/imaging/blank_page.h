#pragma once

#include <QImage>

namespace vestla {

// True when every pixel of the page is black: a 1-bit pixel whose colour is black, a grey
// value 0, a colour pixel whose red, green and blue are 0, a palette index 0 (whatever
// colour index 0 stands for). Row padding and alpha do not count. A white or nearly black
// page is not blank; neither is a null image. The test stops at the first non-black byte.
bool IsAllBlackPage(const QImage& Page);

} // namespace vestla
