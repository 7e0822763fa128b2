// The component runtime: apartments, activation, class objects and marshalling between threads.
#pragma once

#include <glib.h>

#include <memory>

#include "com/stream.h"
#include "com/unknown.h"

struct IMessageFilter;

enum CLSCTX : DWORD {
    CLSCTX_INPROC_SERVER = 0x1,
    CLSCTX_INPROC_HANDLER = 0x2,
    CLSCTX_LOCAL_SERVER = 0x4,
    CLSCTX_REMOTE_SERVER = 0x10,
    CLSCTX_NO_CODE_DOWNLOAD = 0x400,
    CLSCTX_DISABLE_AAA = 0x8000,
    CLSCTX_ENABLE_AAA = 0x10000,
    CLSCTX_INPROC = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
    CLSCTX_SERVER = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER,
    CLSCTX_ALL = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER,
};

enum COINIT : DWORD {
    COINIT_APARTMENTTHREADED = 0x2,
    COINIT_MULTITHREADED = 0x0,
    COINIT_DISABLE_OLE1DDE = 0x4,
    COINIT_SPEED_OVER_MEMORY = 0x8,
};

enum REGCLS : DWORD {
    REGCLS_SINGLEUSE = 0,
    REGCLS_MULTIPLEUSE = 1,
    REGCLS_MULTI_SEPARATE = 2,
    REGCLS_SUSPENDED = 4,
    REGCLS_SURROGATE = 8,
};

constexpr HRESULT RPC_S_OK = S_OK;

// Apartments. A thread entering the single-threaded apartment takes its thread-default GLib main context
// as its message queue; without one, the main thread takes the global default context and any other
// thread gets a new context pushed as its thread default until CoUninitialize. Objects of an "Apartment"
// class asked for by a thread outside any single-threaded apartment live on a host apartment of their own
// and are reached through proxies.
HRESULT CoInitialize(LPVOID reserved);
HRESULT CoInitializeEx(LPVOID reserved, DWORD coinit);
void CoUninitialize();

// Activation.
HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void* serverInfo, REFIID riid, LPVOID* ppv);
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid, LPVOID* ppv);
HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* classObject, DWORD context, DWORD flags,
                              DWORD* cookie);
HRESULT CoRevokeClassObject(DWORD cookie);
HRESULT CoSuspendClassObjects();
HRESULT CoResumeClassObjects();
ULONG CoAddRefServerProcess();
ULONG CoReleaseServerProcess();
// Unloads in-process servers whose DllCanUnloadNow answers S_OK.
void CoFreeUnusedLibraries();

HRESULT CLSIDFromProgID(LPCOLESTR progId, CLSID* clsid);
// The versioned ProgID of the class (CoTaskMemAlloc).
HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* progId);

// An external lock is a strong connection the object's IExternalConnection is told of; disconnecting cuts
// every proxy of the object in other processes.
HRESULT CoLockObjectExternal(IUnknown* unk, BOOL lock, BOOL lastUnlockReleases);
HRESULT CoDisconnectObject(IUnknown* unk, DWORD reserved);
HRESULT CoRegisterMessageFilter(IMessageFilter* filter, IMessageFilter** previous);

// Marshalling an interface pointer to another thread of this process: in the receiving thread's apartment
// it is the object itself, or the proxy generated for riid whose calls run in the object's apartment (an
// interface without one answers E_NOINTERFACE, with its IID in the error info).
HRESULT CoMarshalInterThreadInterfaceInStream(REFIID riid, IUnknown* unk, IStream** stream);
HRESULT CoGetInterfaceAndReleaseStream(IStream* stream, REFIID riid, LPVOID* ppv);

// Marshalling an interface pointer to another apartment of this process (MSHCTX_INPROC) or another process
// of this machine (MSHCTX_LOCAL); only MSHLFLAGS_NORMAL: the reference is taken once, and
// CoReleaseMarshalData drops one nobody took.
HRESULT CoMarshalInterface(IStream* stream, REFIID riid, IUnknown* unk, DWORD destContext, void* reserved,
                           DWORD flags);
HRESULT CoUnmarshalInterface(IStream* stream, REFIID riid, LPVOID* ppv);
HRESULT CoReleaseMarshalData(IStream* stream);

// A seekable stream in memory holding a copy of the bytes (none for size 0), with one reference for the
// caller; null when memory runs out.
IStream* SHCreateMemStream(const BYTE* init, UINT size);

// An object aggregating the free-threaded marshaler may be used from every thread of the process as it is.
HRESULT CoCreateFreeThreadedMarshaler(IUnknown* outer, IUnknown** marshaler);

// Entry points of an in-process server library.
using LPFNGETCLASSOBJECT = HRESULT (*)(REFCLSID, REFIID, LPVOID*);
using LPFNCANUNLOADNOW = HRESULT (*)();

namespace tessaly::com {

// The calling thread's apartment.
enum class ApartmentKind { None, SingleThreaded, MultiThreaded };
ApartmentKind apartmentKindOfThread();
// The queue of the calling thread's single-threaded apartment, which the apartment holds; null elsewhere.
GMainContext* apartmentContextOfThread();
// The message filter of the calling thread's apartment, with a reference for the caller; null when none.
IMessageFilter* messageFilterOfThread();
// Waits before a rejected call is retried: a single-threaded apartment serves its queue meanwhile.
void waitServingApartment(DWORD milliseconds);

// What calls between apartments and processes need from the remoting layer (libtessaly_com_remoting),
// which fills this table as it loads. A program need not link that library: the runtime loads it from its
// own folder the first time a call has to cross (an interface pointer for another apartment, activation of
// a local server, a class object registered with CLSCTX_LOCAL_SERVER, an external lock, a reference in a
// stream), so every local server offers its class objects on the session bus.
struct RemotingHooks {
    // The class object of a class served by another process, started through the session bus.
    HRESULT (*activate)(REFCLSID clsid, REFIID riid, void** ppv);
    // A class object registered with CLSCTX_LOCAL_SERVER: offered to other processes now, or when class
    // objects are resumed if it was registered suspended.
    HRESULT (*offerClass)(DWORD cookie, REFCLSID clsid, IUnknown* classObject, bool suspended);
    void (*withdrawClass)(DWORD cookie);
    void (*suspendClasses)();
    HRESULT (*resumeClasses)();
    HRESULT (*disconnect)(IUnknown* object);
    HRESULT (*lockExternal)(IUnknown* object, bool lock, bool lastUnlockReleases);
    // The object's reference in a stream, for another process.
    HRESULT (*marshalInterface)(IStream* stream, REFIID riid, IUnknown* object);
    HRESULT (*unmarshalInterface)(IStream* stream, REFIID riid, void** ppv);
    HRESULT (*releaseMarshalData)(IStream* stream);
    // riid of object, an object of the calling thread's apartment, on its way to another apartment of this
    // process: E_NOINTERFACE, with the IID in the error info, when it has no proxy and stub.
    HRESULT (*leaveApartment)(IUnknown* object, REFIID riid, std::shared_ptr<void>& crossing);
    // riid of what a crossing stands for, in the calling thread's apartment: the object itself where it may
    // be used as it is, otherwise the proxy generated for riid, whose calls run in the object's apartment.
    HRESULT (*enterApartment)(const std::shared_ptr<void>& crossing, REFIID riid, void** ppv);
};
void setRemotingHooks(const RemotingHooks* hooks);

} // namespace tessaly::com
