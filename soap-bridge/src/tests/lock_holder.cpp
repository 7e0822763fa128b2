// Holds the bridge for another process: InitializeSOAP, "held" on the standard output, then after the given
// seconds one request to the URL and its model name, and UninitializeSOAP.
//     fenmarro_lock_holder SECONDS URL REQUEST-FILE
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "soapbridge/fenmarro.h"

int main(int argc, char** argv) {
    if (argc != 4)
        return 2;
    if (!InitializeSOAP()) {
        std::puts("not held");
        return 1;
    }
    std::puts("held");
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(std::stoi(argv[1])));
    const long result = SendSOAPRequest(argv[2], argv[3]);
    std::string name(QVR::soapTextBufferSize, '\0'), location(QVR::soapTextBufferSize, '\0');
    GetModelNameAndLocation(name.data(), location.data(), 65001);
    std::printf("result %ld name %s\n", result, name.c_str());
    UninitializeSOAP();
    return 0;
}
