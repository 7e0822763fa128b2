// Holds an SNMP session for a while: prints "open" once Startup returned, then "closing" right before
// Close. The session test starts it to see a session of another process wait for this one.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "snmp/snmp_session.h"

int main(int argc, char** argv) {
    if (argc != 3)
        return 2;
    pellwick::CSnmpSession session;
    const int started = session.Startup(argv[1]);
    std::printf("open %d\n", started);
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(argv[2])));
    std::printf("closing\n");
    std::fflush(stdout);
    session.Close();
    return 0;
}
