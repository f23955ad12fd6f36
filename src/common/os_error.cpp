#include "common/os_error.h"

#include <cstring>

namespace vestla {

namespace {

QString OSErrorText(int Code) {
    if (Code == 0)
        return QStringLiteral("A call to an OS function failed");
    return QStringLiteral("System Error.  Code: %1.\n%2")
        .arg(QString::number(Code), SysErrorMessage(Code));
}

} // namespace

EOSError::EOSError(int Code) : EVestlaError(OSErrorText(Code)), FErrorCode(Code) {
}

void RaiseLastOSError(int Code) {
    throw EOSError(Code);
}

QString SysErrorMessage(int Code) {
    char Buffer[256] = {};
    // The GNU strerror_r may return a static text instead of filling the buffer.
    QString Text = QString::fromLocal8Bit(strerror_r(Code, Buffer, sizeof(Buffer)));
    qsizetype Length = Text.size();
    while (Length > 0 && QStringView(u" \t\r\n.").contains(Text.at(Length - 1)))
        --Length;
    Text.truncate(Length);
    return Text;
}

} // namespace vestla
