#pragma once

// A HOME of the test program's own, set before the application object exists and whatever
// environment the program was started with, so the user's logs, settings and autostart
// entry are never touched. Define one object of it at namespace scope.

#include <QFile>
#include <QTemporaryDir>
#include <cstdlib>

namespace vestla::test {

struct TPrivateHome {
    TPrivateHome() {
        if (!Home.isValid())
            std::abort();
        qputenv("HOME", QFile::encodeName(Home.path()));
        for (const char* Variable : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
            qunsetenv(Variable);
    }
    QTemporaryDir Home;
};

} // namespace vestla::test
