#pragma once

#include <functional>

namespace vestla {

// Runs Work and returns when it has ended; an exception of Work is rethrown here. Called on
// the application's main thread, Work runs on a worker thread while the main event loop
// keeps going with user input held back, so windows repaint during a long call without
// the user starting something else. Anywhere else Work runs on the calling thread.
void RunKeepingEventsFlowing(const std::function<void()>& Work);

} // namespace vestla
