// Prints the resource that each res:// URL of the command line names, one per line, or "error <hresult>".
#include <cstdio>

#include "os/resource_error.h"
#include "os/resource_url.h"

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        try {
            const std::string data = tessaly::os::loadResourceUrl(argv[i]);
            std::printf("%s\n", data.c_str());
        } catch (const tessaly::os::ResourceError& e) {
            std::printf("error %08x\n", static_cast<unsigned>(e.code()));
        }
    }
    return 0;
}
