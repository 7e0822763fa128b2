// An in-process server of a "Free" discoverer: each asynchronous discovery marshals the caller's callback
// into a stream for a worker thread of the multi-threaded apartment, which reports the addresses
// 10.0.0.1.. through it. The server links its interfaces' proxy library and names nothing of it.
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "XBSDKDiscovery.h"
#include "com/comcoclass.h"
#include "com/module.h"
#include "com/taskmem.h"
#include "discoverycallbacks.h"
#include "discoveryserver.h"

namespace {

class DiscoveryModule : public CAtlDllModuleT<DiscoveryModule> {};
DiscoveryModule _AtlModule;

// One found copier's record, whose members the worker frees after the call.
class Found {
public:
    // The CLSID and the texts come from the COM allocators, which the destructor's calls must
    // match. Members not set here, such as macAddress, stay zero from the initializer of record_.
    explicit Found(const std::string& address) {
        clsid_ = static_cast<CLSID*>(CoTaskMemAlloc(sizeof(CLSID)));
        *clsid_ = tessaly::com::remoting::sample::kDriver;
        record_.copierClsid = clsid_;
        record_.name = SysAllocString(tessaly::com::toUtf16(address).c_str());
        record_.model = SysAllocString(u"model");
        record_.textLength = 0;
        record_.status = 0;
    }
    ~Found() {
        CoTaskMemFree(clsid_);
        SysFreeString(record_.name);
        SysFreeString(record_.model);
    }
    // A copy would hold the same pointers, and both destructors would free them.
    Found(const Found&) = delete;
    Found& operator=(const Found&) = delete;
    // The result points into this object, so it is good only while the Found lives.
    DiscoveryResult result() { return {1, &record_}; }

private:
    CLSID* clsid_ = nullptr;
    ValidationRecord record_{};
};

// Runs on a thread of its own, which has to enter the multi-threaded apartment before it can
// unmarshal the callback.
void discover(IStream* stream, LONG cookie) {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    {
        // The inner block releases the callback before CoUninitialize ends this thread's use of
        // COM.
        CComPtr<IDiscovererCallback> callback;
        // This uses up the stream and releases it. If unmarshalling fails, the worker ends without
        // reporting anything.
        if (SUCCEEDED(CoGetInterfaceAndReleaseStream(stream, IID_IDiscovererCallback,
                                                     reinterpret_cast<void**>(&callback)))) {
            for (LONG i = 1; i <= kTestAddresses; ++i) {
                const std::string address = "10.0.0." + std::to_string(i);
                BSTR progress = SysAllocString(tessaly::com::toUtf16(address).c_str());
                callback->OnProgress(progress, i, kTestAddresses, cookie);
                SysFreeString(progress);
                // Lives until the end of the loop's round, so its record outlasts the
                // OnCopiersFound call that reads it.
                Found found(address);
                const char* addresses[] = {address.c_str()};
                DiscoveryResult results[] = {found.result()};
                callback->OnCopiersFound(1, addresses, results, cookie);
            }
            callback->OnDiscoveryComplete(cookie);
        }
    }
    CoUninitialize();
}

class Discoverer : public CComObjectRootEx<CComMultiThreadModel>,
                   public CComCoClass<Discoverer, &CLSID_TestDiscoverer>,
                   public IDiscovererAsync {
public:
    DECLARE_REGISTRY_TABLE(.progId = u"Tessaly.TestDiscoverer.1", .description = u"Test discoverer",
                           .threadingModel = tessaly::com::ThreadingModel::Free)
    DECLARE_NOT_AGGREGATABLE(Discoverer)
    BEGIN_COM_MAP(Discoverer)
    COM_INTERFACE_ENTRY(IDiscovererAsync)
    END_COM_MAP()

    void FinalRelease() {
        // Destroying a std::thread that is still joinable ends the process, so the workers are
        // waited for before the vector goes.
        for (std::thread& worker : workers_)
            worker.join();
    }

    HRESULT DiscoverAsync(IDiscovererCallback* callback, LONG* cookie) override {
        if (!callback || !cookie)
            return E_INVALIDARG;
        IStream* stream = nullptr;
        // Has to happen on the caller's thread, since the pointer belongs to that apartment. The
        // worker gets the stream in place of the raw pointer.
        const HRESULT hr = CoMarshalInterThreadInterfaceInStream(IID_IDiscovererCallback, callback, &stream);
        if (FAILED(hr))
            return hr;
        // Taking the number and adding the worker form one step under the lock, so two callers at
        // once get different cookies. The first discovery gets 1, the second 2.
        std::lock_guard lock(guard_);
        *cookie = static_cast<LONG>(workers_.size() + 1);
        // From here the worker owns the stream.
        workers_.emplace_back(discover, stream, *cookie);
        return S_OK;
    }
    // Nothing is stopped here: a started discovery runs to its end.
    HRESULT Cancel(LONG) override { return S_FALSE; }

private:
    std::mutex guard_;
    std::vector<std::thread> workers_;
};

// Enters the class in the module's table, through which the entry points below find it by CLSID.
OBJECT_ENTRY_AUTO(CLSID_TestDiscoverer, Discoverer)

} // namespace

TESSALY_DLL_ENTRY_POINTS(_AtlModule)
