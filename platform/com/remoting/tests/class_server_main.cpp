// A local server for the activation tests: started by the session bus with /Embedding, it offers one
// sample server object (answering with its process id) to every client that asks its class object. When
// the last client lets go, it suspends its class objects and ends after a grace period (or when its bus
// connection closes).
#include <gio/gio.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <unistd.h>

#include "RemotingSample_proxy.h"
#include "com/classfactory.h"
#include "com/persist.h"
#include "com/runtime.h"
#include "sampleserver.h"

using namespace tessaly::com::remoting;

namespace {

GMainLoop* loop = nullptr;

class Singleton : public sample::Server, public IPersistFile {
public:
    BEGIN_COM_MAP(Singleton)
    COM_INTERFACE_ENTRY(ISampleServer)
    COM_INTERFACE_ENTRY(IExternalConnection)
    COM_INTERFACE_ENTRY(IPersistFile)
    END_COM_MAP()

    // A file whose name ends in "partial" loads in part: S_FALSE, with an error info saying so.
    HRESULT GetClassID(CLSID* clsid) override {
        *clsid = sample::CLSID_SampleLocal;
        return S_OK;
    }
    HRESULT IsDirty() override { return S_FALSE; }
    HRESULT Load(LPCOLESTR fileName, DWORD mode) override {
        loaded_ = fileName;
        mode_ = mode;
        if (!loaded_.ends_with(u"partial"))
            return S_OK;
        CComPtr<ICreateErrorInfo> create;
        CreateErrorInfo(&create);
        create->SetDescription(const_cast<LPOLESTR>(u"only part of the file was read"));
        CComPtr<IErrorInfo> info;
        create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info));
        SetErrorInfo(0, info);
        return S_FALSE;
    }
    HRESULT Save(LPCOLESTR, BOOL) override { return E_NOTIMPL; }
    HRESULT SaveCompleted(LPCOLESTR) override { return S_OK; }
    // The file last loaded, and after it the mode it was loaded with.
    HRESULT GetCurFile(LPOLESTR* fileName) override {
        const std::u16string text = loaded_ + u"|" + tessaly::com::toUtf16(std::to_string(mode_));
        *fileName = static_cast<LPOLESTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(OLECHAR)));
        std::copy(text.c_str(), text.c_str() + text.size() + 1, *fileName);
        return S_OK;
    }

    DWORD ReleaseConnection(DWORD type, DWORD reserved, BOOL last) override {
        const DWORD left = sample::Server::ReleaseConnection(type, reserved, last);
        if (left == 0) {
            CoSuspendClassObjects();
            g_timeout_add(
                300,
                [](gpointer) -> gboolean {
                    g_main_loop_quit(loop);
                    return G_SOURCE_REMOVE;
                },
                nullptr);
        }
        return left;
    }

private:
    std::u16string loaded_;
    DWORD mode_ = 0;
};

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
    CoInitialize(nullptr);
    CComObject<Singleton>* object = nullptr;
    if (FAILED(CComObject<Singleton>::CreateInstance(&object)) || !object)
        return 1;
    const std::u16string prefix = tessaly::com::toUtf16("local " + std::to_string(getpid()) + ": ");
    object->setPrefix(prefix.c_str());
    SingletonFactory factory(object);
    DWORD cookie = 0;
    if (FAILED(CoRegisterClassObject(sample::CLSID_SampleLocal, &factory, CLSCTX_LOCAL_SERVER,
                                     REGCLS_MULTIPLEUSE, &cookie)))
        return 1;
    loop = g_main_loop_new(nullptr, FALSE);
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    g_signal_connect_swapped(bus, "closed", G_CALLBACK(g_main_loop_quit), loop);
    g_main_loop_run(loop);
    CoRevokeClassObject(cookie);
    return 0;
}
