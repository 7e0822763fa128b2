// The before-change check of the service's port.
#pragma once

#include "com/types.h"

namespace casperon {

// True for 21 or a port from 1025 to 65535 that a listener may take now. Otherwise the reason is reported
// for the service: TLB_QVR_E_PORT_INVALID or TLB_QVR_E_SPECIFICFTPPORTISUSED with the port, E_UNEXPECTED
// when no socket can be made.
bool TestPort(LONG port);

} // namespace casperon
