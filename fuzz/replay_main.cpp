// Runs a fuzzing harness once over each file it is given (or over every file of a folder), so
// the seed corpus and the inputs fuzzing found are replayed by the ordinary test suite,
// under the ordinary compiler and its sanitizers.
//
//   <harness>_replay <file or folder>...
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size);

namespace {

bool Replay(const std::filesystem::path& File) {
    std::ifstream Stream(File, std::ios::binary);
    if (!Stream) {
        std::fprintf(stderr, "cannot read %s\n", File.c_str());
        return false;
    }
    const std::vector<char> Bytes((std::istreambuf_iterator<char>(Stream)),
                                  std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(Bytes.data()), Bytes.size());
    return true;
}

} // namespace

int main(int argc, char** argv) {
    int Replayed = 0;
    bool Failed = false;
    for (int Index = 1; Index < argc; ++Index) {
        const std::filesystem::path Path(argv[Index]);
        std::vector<std::filesystem::path> Files;
        if (std::filesystem::is_directory(Path)) {
            for (const auto& Entry : std::filesystem::directory_iterator(Path)) {
                if (Entry.is_regular_file()) {
                    Files.push_back(Entry.path());
                }
            }
        } else {
            Files.push_back(Path);
        }
        for (const auto& File : Files) {
            Failed = !Replay(File) || Failed;
            ++Replayed;
        }
    }
    std::printf("replayed %d inputs\n", Replayed);
    return Failed || Replayed == 0 ? 1 : 0;
}
