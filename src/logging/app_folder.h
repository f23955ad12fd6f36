#pragma once

#include <QString>

namespace vestla {

// Joins two path parts with one '/' unless Left already ends in one; an absolute Right
// replaces Left, an empty Left leaves Right as it is.
QString JoinPath(const QString& Left, const QString& Right);

// The user's Documents folder + "VestlaSkönnun" + "v1.2"; composes the path only.
inline constexpr char16_t AppFolderName[] = u"VestlaSkönnun";
inline constexpr char16_t AppFolderVersion[] = u"v1.2";
QString GetAppFolder();

} // namespace vestla
