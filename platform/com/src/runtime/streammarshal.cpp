// Interface pointers in a stream: for another apartment of this process the stream carries a cookie of the
// global interface table, which the receiving apartment takes the interface out of; for another process,
// the reference the remoting layer writes and reads.
#include <array>

#include "com/marshal.h"
#include "com/runtime.h"
#include "git.h"
#include "memorystream.h"
#include "remoting.h"

using namespace tessaly::com::detail;

namespace {

// Written ahead of the cookie; inprocCookie tells the two kinds of reference apart by these four
// bytes.
constexpr std::array<char, 4> kInprocTag{'T', 'I', 'A', '1'};

// A short read counts as failure, so a truncated stream does not yield a half-filled cookie.
bool readAll(IStream* stream, void* data, ULONG size) {
    ULONG read = 0;
    return SUCCEEDED(stream->Read(data, size, &read)) && read == size;
}

// A write that succeeds but stores too few bytes is turned into STG_E_MEDIUMFULL.
HRESULT writeAll(IStream* stream, const void* data, ULONG size) {
    ULONG written = 0;
    const HRESULT hr = stream->Write(data, size, &written);
    return FAILED(hr) ? hr : written == size ? S_OK : STG_E_MEDIUMFULL;
}

HRESULT marshalInproc(IStream* stream, REFIID riid, IUnknown* unk) {
    DWORD cookie = 0;
    HRESULT hr = globalInterfaceTable()->RegisterInterfaceInGlobal(unk, riid, &cookie);
    if (FAILED(hr))
        return hr;
    // If the stream does not take both parts, nobody could ever read the cookie back, so the
    // registration is undone here.
    if (FAILED(hr = writeAll(stream, kInprocTag.data(), kInprocTag.size())) ||
        FAILED(hr = writeAll(stream, &cookie, sizeof cookie)))
        globalInterfaceTable()->RevokeInterfaceFromGlobal(cookie);
    return hr;
}

// The cookie of an in-process reference at the stream's position (S_OK); S_FALSE leaves anything else to
// the remoting layer, with the position as it was.
HRESULT inprocCookie(IStream* stream, DWORD& cookie) {
    std::array<char, 4> tag{};
    ULONG read = 0;
    // Once the tag matches, the reference belongs to this file: a missing cookie is then an error
    // and not S_FALSE, which would pass it to the remoting layer.
    if (SUCCEEDED(stream->Read(tag.data(), static_cast<ULONG>(tag.size()), &read)) && read == tag.size() &&
        tag == kInprocTag)
        return readAll(stream, &cookie, sizeof cookie) ? S_OK : RPC_E_INVALID_OBJREF;
    LARGE_INTEGER back{};
    // Goes back by the bytes actually read, so a stream with 2 bytes left is rewound by 2 and not
    // by 4.
    back.QuadPart = -static_cast<LONGLONG>(read);
    stream->Seek(back, STREAM_SEEK_CUR, nullptr);
    return S_FALSE;
}

} // namespace

// Supports normal marshaling only, for one unmarshal. The local context loads the remoting library
// on demand and answers CO_E_NOT_SUPPORTED if it installs no hooks.
HRESULT CoMarshalInterface(IStream* stream, REFIID riid, IUnknown* unk, DWORD destContext, void*,
                           DWORD flags) {
    if (!stream || !unk || flags != MSHLFLAGS_NORMAL)
        return E_INVALIDARG;
    if (destContext == MSHCTX_INPROC)
        return marshalInproc(stream, riid, unk);
    if (destContext != MSHCTX_LOCAL)
        return E_INVALIDARG;
    const tessaly::com::RemotingHooks* remoting = remotingHooks(true);
    return remoting ? remoting->marshalInterface(stream, riid, unk) : CO_E_NOT_SUPPORTED;
}

HRESULT CoUnmarshalInterface(IStream* stream, REFIID riid, LPVOID* ppv) {
    if (!stream || !ppv)
        return E_INVALIDARG;
    *ppv = nullptr;
    DWORD cookie = 0;
    HRESULT hr = inprocCookie(stream, cookie);
    if (FAILED(hr))
        return hr;
    if (hr == S_OK) {
        hr = globalInterfaceTable()->GetInterfaceFromGlobal(cookie, riid, ppv);
        // The reference is used up whether or not the lookup succeeded, so a second unmarshal of
        // the same data fails. The lookup must come first, since a revoked cookie finds nothing.
        globalInterfaceTable()->RevokeInterfaceFromGlobal(cookie);
        return hr;
    }
    const tessaly::com::RemotingHooks* remoting = remotingHooks(true);
    return remoting ? remoting->unmarshalInterface(stream, riid, ppv) : CO_E_NOT_SUPPORTED;
}

// Gives up a reference that will not be unmarshaled. For an in-process one this revokes the table
// entry, which would otherwise keep its hold on the object.
HRESULT CoReleaseMarshalData(IStream* stream) {
    if (!stream)
        return E_INVALIDARG;
    DWORD cookie = 0;
    const HRESULT hr = inprocCookie(stream, cookie);
    if (hr != S_FALSE)
        return FAILED(hr) ? hr : globalInterfaceTable()->RevokeInterfaceFromGlobal(cookie);
    const tessaly::com::RemotingHooks* remoting = remotingHooks(true);
    return remoting ? remoting->releaseMarshalData(stream) : CO_E_NOT_SUPPORTED;
}

HRESULT CoMarshalInterThreadInterfaceInStream(REFIID riid, IUnknown* unk, IStream** stream) {
    if (!stream)
        return E_INVALIDARG;
    *stream = nullptr;
    if (!unk)
        return E_INVALIDARG;
    HRESULT hr = createMemoryStream(stream);
    if (SUCCEEDED(hr))
        hr = CoMarshalInterface(*stream, riid, unk, MSHCTX_INPROC, nullptr, MSHLFLAGS_NORMAL);
    if (FAILED(hr)) {
        if (*stream)
            (*stream)->Release();
        *stream = nullptr;
        return hr;
    }
    // Marshaling left the position behind the cookie; the receiver reads from the current
    // position, so it is put back to the start.
    LARGE_INTEGER start{};
    (*stream)->Seek(start, STREAM_SEEK_SET, nullptr);
    return S_OK;
}

HRESULT CoGetInterfaceAndReleaseStream(IStream* stream, REFIID riid, LPVOID* ppv) {
    if (!stream || !ppv)
        return E_INVALIDARG;
    const HRESULT hr = CoUnmarshalInterface(stream, riid, ppv);
    // The stream is released even when unmarshaling fails, so the caller must not touch it after
    // this call. With a null ppv the function returns earlier and the stream stays the caller's.
    stream->Release();
    return hr;
}
