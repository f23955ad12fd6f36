#pragma once

namespace vestla {

// The kinds of message box the program shows.
enum class TMessageKind { Information, Error, Question };

} // namespace vestla
