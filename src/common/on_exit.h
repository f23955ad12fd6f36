#pragma once

#include <functional>

namespace vestla {

// Runs an action when the scope ends, however it ends: the steps a job must undo.
class TOnExit final {
public:
    explicit TOnExit(std::function<void()> Action) : FAction(std::move(Action)) {}
    ~TOnExit() { FAction(); }
    TOnExit(const TOnExit&) = delete;
    TOnExit& operator=(const TOnExit&) = delete;

private:
    std::function<void()> FAction;
};

} // namespace vestla
