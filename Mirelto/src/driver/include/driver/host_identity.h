// This PC as the FTP receive service describes it to the copiers: its identifier, its current and previous
// addresses and names, its FTP port, and the host text a copier is given for each addressing mode.
#pragma once

#include <string>

#include "XBSDKLib.h"

namespace QVR {

struct HostIdentity {
    std::string hostid;
    std::string hostip;
    std::string prevhostip;
    std::string hostname;
    std::string prevhostname;
    std::string hostdomainname;
    std::string prevhostdomainname;
    std::string port;
    std::string prevport;
    bool staticIP = false;
    bool autoprofileupdate = false;
};

// IP: hostip. DnsName: hostip for a static address, else hostdomainname, else hostname. Another mode: empty.
std::string HostValueFor(LONG mode, const HostIdentity& identity);
// The host a copier had at the last registration: prevhostip for IP; for any other mode prevhostip for a
// static address, else prevhostdomainname, else prevhostname.
std::string PreviousHostValueFor(LONG mode, const HostIdentity& identity);

} // namespace QVR
