// A process for the bus tests. "serve NAME": publishes a sample server under NAME and serves until killed.
// "hold NAME": takes a proxy of the object published under NAME and keeps it until killed.
#include <glib.h>

#include <cstdio>
#include <string>

#include "RemotingSample_proxy.h"
#include "com/remoting/bus.h"
#include "com/runtime.h"
#include "sampleserver.h"

using namespace tessaly::com::remoting;

int main(int argc, char** argv) {
    if (argc != 3)
        return 2;
    const std::string mode = argv[1];
    registerRemotingSampleMarshalers();
    CoInitialize(nullptr);
    CComPtr<ISampleServer> object;
    if (mode == "serve") {
        object = sample::newServer(u"server: ");
        if (FAILED(publishObject(object, IID_ISampleServer, argv[2])))
            return 1;
    } else if (mode != "hold" ||
               FAILED(connectToPublished(argv[2], IID_ISampleServer, reinterpret_cast<void**>(&object)))) {
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(loop);
    return 0;
}
