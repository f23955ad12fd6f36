#pragma once

#include <QPalette>
#include <QStringList>

class QWidget;

namespace vestla {

// What keeps a shown window from being used in full on its screen; empty when nothing does:
// - the window reaches past the screen's available area;
// - a visible control reaches past the control it lies in (so part of it is cut off);
// - a label, button, check box or group box is smaller than its text needs, or any other
//   control smaller than its minimum (texts in device lists are shortened with "..." by
//   design and are not judged here);
// - a label may read its text as markup (its format is not Qt::PlainText);
// - an enabled control draws its text in a colour too close to its background (contrast
//   ratio below 4.5), as a colour fixed for a light desktop would on a dark one.
QStringList WindowProblems(const QWidget& Window);

// A dark palette of the kind desktops offer, to show the windows with.
QPalette DarkPalette();

} // namespace vestla
