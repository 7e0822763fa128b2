// Reads casperon.config keys beside its own program file: arguments are triples of kind ("int" or "text"),
// key and default; prints "<found> <value>" per triple, or "error" for a key that is no expression. The
// argument "timeouts" prints the five time-outs instead, one a line.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "framework/casperon_config.h"
#include "xml/error.h"

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "timeouts") {
        using QVR::CasperonTimeOut;
        for (const auto key : {CasperonTimeOut::Http, CasperonTimeOut::Winsock, CasperonTimeOut::Ping,
                               CasperonTimeOut::ValQuery, CasperonTimeOut::DiscoveryWait})
            std::printf("%d\n", static_cast<int>(QVR::ReadCasperonTimeOut(key)));
        return 0;
    }
    for (int i = 1; i + 2 < argc; i += 3) {
        const std::string kind = argv[i];
        bool found = false;
        std::string value;
        try {
            if (kind == "int") {
                LONG number = 0;
                found = QVR::ReadCasperonConfigInt(argv[i + 1], number, std::atoi(argv[i + 2]));
                value = std::to_string(number);
            } else {
                found = QVR::ReadCasperonConfigValue(argv[i + 1], value, argv[i + 2]);
            }
        } catch (const tessaly::xml::Error&) {
            std::printf("error\n");
            continue;
        }
        std::printf("%d %s\n", found ? 1 : 0, value.c_str());
    }
    return 0;
}
