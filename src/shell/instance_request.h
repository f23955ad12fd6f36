#pragma once

#include <optional>
#include <string_view>

namespace vestla {

// What a later start of the program asks of the copy that runs: the menu entry's actions
// and a plain second start (Show). Each travels as one word, on the command line
// (--action) and over the instance channel.
enum class TInstanceRequest { Show, Settings, TestScan, OpenLogs, Quit };

struct TInstanceRequestWord final {
    TInstanceRequest Request;
    std::string_view Word;
};

inline constexpr TInstanceRequestWord InstanceRequestWords[] = {
    {TInstanceRequest::Show, "show"},          {TInstanceRequest::Settings, "settings"},
    {TInstanceRequest::TestScan, "test-scan"}, {TInstanceRequest::OpenLogs, "open-logs"},
    {TInstanceRequest::Quit, "quit"},
};

// None for a word that is not one of the requests (exact, lower case).
constexpr std::optional<TInstanceRequest> InstanceRequestFromWord(std::string_view Word) {
    for (const TInstanceRequestWord& Entry : InstanceRequestWords) {
        if (Entry.Word == Word)
            return Entry.Request;
    }
    return std::nullopt;
}

constexpr std::string_view InstanceRequestWord(TInstanceRequest Request) {
    for (const TInstanceRequestWord& Entry : InstanceRequestWords) {
        if (Entry.Request == Request)
            return Entry.Word;
    }
    return {};
}

} // namespace vestla
