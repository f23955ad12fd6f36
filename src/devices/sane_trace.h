#pragma once

#include <QFile>
#include <QString>
#include <memory>
#include <mutex>
#include <string_view>

namespace vestla {

// The device trace: one line per SANE call and its status. Written from the SANE thread,
// switched from the owner thread.
class TSaneTrace final {
public:
    // Creates the file anew, mode 0600 whatever the umask; an empty path (or a file that
    // cannot be created, or is not ours) turns the trace off.
    void SetFile(const QString& Path);
    bool Enabled() const;
    void Line(std::string_view Text);

private:
    mutable std::mutex FMutex;
    std::unique_ptr<QFile> FFile;
};

} // namespace vestla
