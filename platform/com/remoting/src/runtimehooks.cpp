// The runtime reaches this library through the hooks it installs as it loads.
#include "apartmentchannel.h"
#include "com/remoting/bus.h"
#include "com/runtime.h"
#include "localserver.h"
#include "streamreference.h"

namespace tessaly::com::remoting {
namespace {

HRESULT lockExternalHook(IUnknown* object, bool lock, bool) {
    return lockExternal(object, lock);
}

const RemotingHooks hooks{&activateLocalServer, &offerClassObject,   &withdrawClassObject,
                          &suspendClassObjects, &resumeClassObjects, &disconnectObject,
                          &lockExternalHook,    &marshalToStream,    &unmarshalFromStream,
                          &releaseFromStream,   &leaveApartment,     &enterApartment};

[[maybe_unused]] const bool installed = (setRemotingHooks(&hooks), true);

} // namespace
} // namespace tessaly::com::remoting
