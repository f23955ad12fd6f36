#pragma once

#include <QString>
#include <string>
#include <vector>

namespace vestla::test {

// The HOME that the whole test program runs under (a temporary folder of its own).
QString TestHome();

std::string ReadWholeFile(const QString& Path);

// All that waits in a pipe or terminal, without waiting for more.
std::string ReadWaiting(int Fd);

// Splits at CRLF; every line must end with one, else the rest is returned as the last element
// so a torn or unterminated line shows up in the test.
std::vector<std::string> SplitCrLfLines(const std::string& Text);

// Points file descriptor 2 at a file until destroyed (or Stop), so the standard-error
// output of the logger can be read back.
class TStderrCapture final {
public:
    explicit TStderrCapture(const QString& Path);
    // Points it at Fd (a pipe, a terminal) instead; Fd stays the caller's.
    explicit TStderrCapture(int Fd);
    TStderrCapture(const TStderrCapture&) = delete;
    TStderrCapture& operator=(const TStderrCapture&) = delete;
    ~TStderrCapture();
    void Stop();

private:
    int FSavedFd = -1;
};

} // namespace vestla::test
