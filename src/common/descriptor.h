/*
 * Owns one file descriptor and closes it when destroyed or reset; a move hands the number over and
 * leaves the source holding -1, and copying is deleted so two owners never close the same number.
 */
#pragma once

#include <unistd.h>
#include <utility>

namespace vestla {

// An open file descriptor, closed when its owner goes; -1 holds none.
class TDescriptor final {
public:
    TDescriptor() = default;
    explicit TDescriptor(int Fd) : FFd(Fd) {}
    ~TDescriptor() { Reset(); }
    TDescriptor(TDescriptor&& Other) noexcept : FFd(std::exchange(Other.FFd, -1)) {}
    TDescriptor& operator=(TDescriptor&& Other) noexcept {
        // A self-move is skipped, because Reset would close the descriptor that is about to be
        // kept.
        if (this != &Other) {
            Reset();
            FFd = std::exchange(Other.FFd, -1);
        }
        return *this;
    }
    TDescriptor(const TDescriptor&) = delete;
    TDescriptor& operator=(const TDescriptor&) = delete;

    int Get() const { return FFd; }
    bool IsOpen() const { return FFd >= 0; }
    void Reset() {
        if (FFd >= 0)
            ::close(FFd);
        FFd = -1;
    }

private:
    int FFd = -1;
};

} // namespace vestla
