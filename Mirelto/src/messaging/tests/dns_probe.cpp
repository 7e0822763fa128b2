// Asks the DNS server on 127.0.0.1 at the port given for copier.example.test, with the time-out of the
// casperon.config beside this program; prints the answer, or "none".
#include <cstdio>
#include <cstdlib>

#include <arpa/inet.h>

#include "messaging/host_resolution.h"

int main(int argc, char** argv) {
    if (argc != 2)
        return 2;
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<std::uint16_t>(std::atoi(argv[1])));
    inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
    const auto answer = QVR::ResolveHostName("copier.example.test", server);
    std::printf("%s\n", answer ? answer->c_str() : "none");
    return 0;
}
