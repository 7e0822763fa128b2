// Quarrine: the scan receiving service, local server of the FTP server object and tray program.
#include <string>
#include <vector>

#include "QuarrineInternal_proxy.h"
#include "XBSDKLib_proxy.h"
#include "application/quarrine_app.h"

int main(int argc, char** argv) {
    tessaly::com::remoting::registerXBSDKLibMarshalers();
    tessaly::com::remoting::registerQuarrineInternalMarshalers();
    quarrine::CQuarrineApp app;
    return app.Run(std::vector<std::string>(argv + 1, argv + argc));
}
