// Writes one qvr.config value with the file size limited: qvr_config_writer <key> <value bytes> <size limit>.
// A write past the limit ends the process by SIGXFSZ, as a writer killed half-way through its save.
#include <cstdlib>
#include <string>

#include <sys/resource.h>

#include "framework/qvr_config.h"

int main(int argc, char** argv) {
    if (argc != 4)
        return 2;
    const rlimit limit{std::strtoul(argv[3], nullptr, 10), RLIM_INFINITY};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
        return 3;
    return QVR::WriteQvrConfigValue(argv[1], std::string(std::strtoul(argv[2], nullptr, 10), 'x')) ? 0 : 1;
}
