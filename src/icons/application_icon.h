#pragma once

#include <QIcon>

namespace vestla {

// The program's icon in every size it is drawn in: the same artwork as the installed theme
// icon. Needs the application object.
QIcon ApplicationIcon();

} // namespace vestla
