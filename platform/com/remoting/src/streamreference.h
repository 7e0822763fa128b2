// Interface pointers handed to another process in a stream (CoMarshalInterface with MSHCTX_LOCAL): the
// stream carries the object's reference, whose strong count its exporter holds until a process takes it.
#pragma once

#include "com/stream.h"
#include "com/unknown.h"

namespace tessaly::com::remoting {

HRESULT marshalToStream(IStream* stream, REFIID riid, IUnknown* object);
// RPC_E_INVALID_OBJREF when the stream holds no reference.
HRESULT unmarshalFromStream(IStream* stream, REFIID riid, void** ppv);
HRESULT releaseFromStream(IStream* stream);

} // namespace tessaly::com::remoting
