// Holds the named event of its argument until it is ended, telling "held" once it does.
#include <unistd.h>

#include <cstdio>

#include "os/named_event.h"

int main(int argc, char** argv) {
    if (argc != 2)
        return 2;
    const tessaly::os::NamedEvent held(argv[1]);
    std::puts("held");
    std::fflush(stdout);
    for (;;)
        pause();
}
