// Interface pointers in a stream for another process, which the remoting layer writes and reads.
#include "com/marshal.h"
#include "com/runtime.h"
#include "remoting.h"

HRESULT CoMarshalInterface(IStream* stream, REFIID riid, IUnknown* unk, DWORD destContext, void*,
                           DWORD flags) {
    if (!stream || !unk || destContext != MSHCTX_LOCAL || flags != MSHLFLAGS_NORMAL)
        return E_INVALIDARG;
    const tessaly::com::RemotingHooks* remoting = tessaly::com::detail::remotingHooks(true);
    return remoting ? remoting->marshalInterface(stream, riid, unk) : CO_E_NOT_SUPPORTED;
}

HRESULT CoUnmarshalInterface(IStream* stream, REFIID riid, LPVOID* ppv) {
    if (!stream || !ppv)
        return E_INVALIDARG;
    *ppv = nullptr;
    const tessaly::com::RemotingHooks* remoting = tessaly::com::detail::remotingHooks(true);
    return remoting ? remoting->unmarshalInterface(stream, riid, ppv) : CO_E_NOT_SUPPORTED;
}

HRESULT CoReleaseMarshalData(IStream* stream) {
    if (!stream)
        return E_INVALIDARG;
    const tessaly::com::RemotingHooks* remoting = tessaly::com::detail::remotingHooks(true);
    return remoting ? remoting->releaseMarshalData(stream) : CO_E_NOT_SUPPORTED;
}
