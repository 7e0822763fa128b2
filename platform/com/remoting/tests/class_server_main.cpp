// A local server for the activation tests: started by the session bus with /Embedding, it offers one
// sample server object to every client that asks its class object, and ends when its bus connection closes.
#include <gio/gio.h>

#include <atomic>
#include <cstring>

#include "RemotingSample_proxy.h"
#include "com/classfactory.h"
#include "com/remoting/localserver.h"
#include "com/runtime.h"
#include "sampleserver.h"

using namespace tessaly::com::remoting;

namespace {

class SingletonFactory final : public IClassFactory {
public:
    explicit SingletonFactory(ISampleServer* object) : object_(object) {}
    SingletonFactory(const SingletonFactory&) = delete;
    SingletonFactory& operator=(const SingletonFactory&) = delete;
    ~SingletonFactory() = default;

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (riid != IID_IUnknown && riid != IID_IClassFactory)
            return E_NOINTERFACE;
        AddRef();
        *ppv = static_cast<IClassFactory*>(this);
        return S_OK;
    }
    ULONG AddRef() override { return ++references_; }
    ULONG Release() override { return --references_; }
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        return outer ? CLASS_E_NOAGGREGATION : object_->QueryInterface(riid, ppv);
    }
    HRESULT LockServer(BOOL) override { return S_OK; }

private:
    CComPtr<ISampleServer> object_;
    std::atomic<ULONG> references_{1};
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 2 || std::strcmp(argv[1], "/Embedding") != 0)
        return 2;
    registerRemotingSampleMarshalers();
    CoInitialize(nullptr);
    SingletonFactory factory(sample::newServer(u"local: "));
    DWORD cookie = 0;
    if (FAILED(registerClassObject(sample::CLSID_SampleLocal, &factory, CLSCTX_LOCAL_SERVER,
                                   REGCLS_MULTIPLEUSE, &cookie)))
        return 1;
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    g_signal_connect_swapped(bus, "closed", G_CALLBACK(g_main_loop_quit), loop);
    g_main_loop_run(loop);
    revokeClassObject(cookie);
    return 0;
}
