/*
 * Checks a port by its range first and then by a trial listen, and reports the reason for a
 * refusal itself, so callers need only the bool.
 */
#include "service/port_check.h"

#include <system_error>

#include "XBSDKLib.h"
#include "errors/error_reporter.h"
#include "net/port_probe.h"

namespace casperon {

namespace {

HRESULT Report(HRESULT hr, LONG port) {
    return QVR::ReportError(hr, CLSID_VarnoXBService, IID_IVarnoXBService, static_cast<int>(port));
}

} // namespace

bool TestPort(LONG port) {
    if (port != 21 && (port <= 1024 || port > 65535)) {
        Report(TLB_QVR_E_PORT_INVALID, port);
        return false;
    }
    try {
        // The range test must come before this cast: 65557 would wrap to 21 in 16 bits.
        if (tessaly::net::canListenOnTcpPort(static_cast<std::uint16_t>(port)))
            return true;
        Report(TLB_QVR_E_SPECIFICFTPPORTISUSED, port);
    } catch (const std::system_error&) {
        QVR::ReportError(E_UNEXPECTED, CLSID_VarnoXBService, IID_IVarnoXBService);
    }
    return false;
}

} // namespace casperon
