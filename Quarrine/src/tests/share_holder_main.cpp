// Holds a file exclusively, as another program that has it open without sharing:
//   quarrine_share_holder <file> <milliseconds> <marker>
// The marker file is made once the file is held; the hold ends after the time.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "os/share_lock.h"

int main(int argc, char** argv) {
    if (argc != 4)
        return 2;
    const tessaly::os::ShareLock held(argv[1], tessaly::os::FileAccess::ReadWrite,
                                      tessaly::os::FileShare::Exclusive);
    std::ofstream(argv[3]) << "held\n";
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(argv[2])));
    return 0;
}
