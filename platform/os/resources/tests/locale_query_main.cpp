// Prints what the locale services read from this process's environment: "ui", "codes" or "thread".
#include <cstdio>
#include <string>

#include "os/locale_environment.h"

int main(int argc, char** argv) {
    const std::string what = argc > 1 ? argv[1] : "";
    if (what == "ui")
        std::printf("%u", unsigned{tessaly::os::userDefaultUILanguage()});
    else if (what == "codes")
        std::printf("%s/%s", tessaly::os::systemLocaleCodes().country.c_str(),
                    tessaly::os::systemLocaleCodes().language.c_str());
    else if (what == "thread")
        std::printf("%u", unsigned{tessaly::os::threadLocale()});
    else
        return 2;
    return 0;
}
