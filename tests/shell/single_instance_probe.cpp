// Helper process of the single-instance tests.
//   single_instance_probe check NAME   exit code 0 when the lock is free, 3 when refused
//   single_instance_probe hold NAME    prints "held" or "refused", keeps the lock until
//                                       standard input closes
//   single_instance_probe wait         prints "ready", waits until standard input closes
#include "shell/single_instance.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

void WaitForInputToClose() {
    char Byte;
    while (::read(STDIN_FILENO, &Byte, 1) > 0) {
    }
}

void Say(const char* Line) {
    std::printf("%s\n", Line);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "check") == 0)
        return vestla::CheckOneInstance(QString::fromUtf8(argv[2])) ? 0 : 3;
    if (argc == 3 && std::strcmp(argv[1], "hold") == 0) {
        Say(vestla::CheckOneInstance(QString::fromUtf8(argv[2])) ? "held" : "refused");
        WaitForInputToClose();
        vestla::ReleaseOneInstance();
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "wait") == 0) {
        Say("ready");
        WaitForInputToClose();
        return 0;
    }
    std::fprintf(stderr, "usage: %s check|hold NAME | wait\n", argv[0]);
    return 2;
}
