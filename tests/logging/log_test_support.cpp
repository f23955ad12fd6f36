/*
 * Helpers shared by the logging tests. A global gtest environment gives the whole test program a
 * temporary HOME, and small functions read files, drain pipes without blocking and split CRLF
 * text. TStderrCapture points file descriptor 2 at a file or a given descriptor, and restores the
 * saved copy on Stop or destruction.
 */
#include "log_test_support.h"

#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <poll.h>
#include <unistd.h>

namespace vestla::test {

namespace {

// Nothing the tests do may reach the developer's own Documents or settings; set before any
// test runs because Qt remembers the settings location once it has been asked.
class TTemporaryHome final : public ::testing::Environment {
public:
    void SetUp() override {
        FHome = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(FHome->isValid());
        // Clearing the XDG variables makes Qt's standard locations fall back to paths under HOME,
        // which now lies in the temporary folder.
        qputenv("HOME", QFile::encodeName(FHome->path()));
        qunsetenv("XDG_CONFIG_HOME");
        qunsetenv("XDG_DATA_HOME");
        qunsetenv("XDG_CACHE_HOME");
    }
    void TearDown() override { FHome.reset(); }

private:
    std::unique_ptr<QTemporaryDir> FHome;
};

// The namespace-scope initializer registers the environment before main runs the tests; gtest
// takes ownership and calls SetUp before the first test.
[[maybe_unused]] ::testing::Environment* const TemporaryHome =
    ::testing::AddGlobalTestEnvironment(new TTemporaryHome);

} // namespace

QString TestHome() {
    return qEnvironmentVariable("HOME");
}

std::string ReadWholeFile(const QString& Path) {
    QFile File(Path);
    if (!File.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot read " << Path.toStdString();
        return {};
    }
    return File.readAll().toStdString();
}

std::string ReadWaiting(int Fd) {
    std::string Text;
    char Buffer[65536];
    // A zero timeout makes poll report only what is already there; the loop ends when nothing is
    // readable, or when read hits end of file or an error.
    for (pollfd Poll{Fd, POLLIN, 0}; ::poll(&Poll, 1, 0) == 1 && (Poll.revents & POLLIN);) {
        const ssize_t Read = ::read(Fd, Buffer, sizeof(Buffer));
        if (Read <= 0)
            break;
        Text.append(Buffer, static_cast<std::size_t>(Read));
    }
    return Text;
}

std::vector<std::string> SplitCrLfLines(const std::string& Text) {
    std::vector<std::string> Lines;
    std::size_t Start = 0;
    while (Start < Text.size()) {
        const std::size_t End = Text.find("\r\n", Start);
        // Text ending in CRLF yields no empty last element, and empty text yields none at all.
        if (End == std::string::npos) {
            Lines.push_back(Text.substr(Start));
            break;
        }
        Lines.push_back(Text.substr(Start, End - Start));
        Start = End + 2;
    }
    return Lines;
}

TStderrCapture::TStderrCapture(const QString& Path) {
    // Flushing first sends stdio output still buffered to the old target, not into the capture.
    std::fflush(stderr);
    const int Fd =
        ::open(QFile::encodeName(Path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (Fd < 0) {
        ADD_FAILURE() << "cannot create " << Path.toStdString();
        return;
    }
    // Fd can be closed once dup2 makes descriptor 2 refer to the same file; if open failed,
    // FSavedFd stays -1 and Stop does nothing.
    FSavedFd = ::dup(STDERR_FILENO);
    ::dup2(Fd, STDERR_FILENO);
    ::close(Fd);
}

TStderrCapture::TStderrCapture(int Fd) {
    std::fflush(stderr);
    FSavedFd = ::dup(STDERR_FILENO);
    ::dup2(Fd, STDERR_FILENO);
}

TStderrCapture::~TStderrCapture() {
    Stop();
}

void TStderrCapture::Stop() {
    if (FSavedFd >= 0) {
        std::fflush(stderr);
        ::dup2(FSavedFd, STDERR_FILENO);
        ::close(FSavedFd);
        FSavedFd = -1;
    }
}

} // namespace vestla::test
