#pragma once

#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

namespace vestla::test {

// Each of Lines is found in Log, after the one before it.
inline void ExpectLinesInOrder(const QString& Log, const QStringList& Lines) {
    qsizetype From = 0;
    for (const QString& Line : Lines) {
        const qsizetype At = Log.indexOf(Line, From);
        EXPECT_GE(At, 0) << "missing or out of order: " << Line.toStdString();
        if (At >= 0)
            From = At;
    }
}

} // namespace vestla::test
