/*
 * Refuses a text inet_addr cannot read, then calls PingHost and, only when that succeeds, Ping;
 * the first failure goes back to the caller unchanged.
 */
#include "validators/page/ping_copier.h"

#include <arpa/inet.h>

#include "framework/casperon_config.h"
#include "messaging/icmp_ping.h"

namespace pellwick {

HRESULT PingCopier(const std::string& address) {
    if (inet_addr(address.c_str()) == INADDR_NONE)
        return hr(0x8215110A);
    QVR::CIcmpPing ping;
    if (const HRESULT started = ping.PingHost(); FAILED(started))
        return started;
    return ping.Ping(address, static_cast<DWORD>(QVR::ReadCasperonTimeOut(QVR::CasperonTimeOut::Ping)));
}

} // namespace pellwick
