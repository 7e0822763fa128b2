// One asynchronous discovery in this process: prints the number of copiers found, and when (milliseconds of
// the system's monotonic clock) the first progress and the end were reported.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "XBSDKDiscovery.h"
#include "com/comobject.h"
#include "com/comptr.h"
#include "com/objectroot.h"
#include "com/runtime.h"
#include "validation/discovery_classes.h"

namespace {

// Readings of two processes on one machine can be compared, because the clock is the system's and
// not the process's.
unsigned long Now() {
    return static_cast<unsigned long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

class Events : public CComObjectRootEx<CComMultiThreadModel>, public IDiscovererCallback {
public:
    BEGIN_COM_MAP(Events)
    COM_INTERFACE_ENTRY(IDiscovererCallback)
    END_COM_MAP()
    HRESULT OnCopiersFound(LONG count, const char**, DiscoveryResult*, LONG) override {
        std::lock_guard lock(mutex);
        found += static_cast<unsigned long>(count);
        return S_OK;
    }
    // Candidates are counted from 1, so only the first one sets the time; without candidates it
    // stays 0.
    HRESULT OnProgress(BSTR, LONG index, LONG, LONG) override {
        std::lock_guard lock(mutex);
        if (index == 1)
            first = Now();
        return S_OK;
    }
    // A nonzero time doubles as the sign that the run is over, which main waits for.
    HRESULT OnDiscoveryComplete(LONG) override {
        std::lock_guard lock(mutex);
        complete = Now();
        changed.notify_all();
        return S_OK;
    }
    std::mutex mutex;
    std::condition_variable changed;
    unsigned long found = 0, first = 0, complete = 0;
};

} // namespace

int main() {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    int exitCode = 1;
    {
        CComPtr<IDiscovererAsync> discoverer;
        CComObject<Events>* made = nullptr;
        CComObject<Events>::CreateInstance(&made);
        // Takes the first reference to the new object; made stays usable as long as this pointer
        // lives. The enclosing block ends before CoUninitialize, so the COM pointers are released
        // while COM is still up.
        const CComPtr<IDiscovererCallback> callback(made);
        LONG cookie = 0;
        if (SUCCEEDED(discoverer.CoCreateInstance(CLSID_SnmpDiscoverer, nullptr, CLSCTX_INPROC_SERVER)) &&
            SUCCEEDED(discoverer->DiscoverAsync(callback, &cookie))) {
            std::unique_lock lock(made->mutex);
            // The wait gives up the mutex so that the callbacks can take it. The condition also
            // covers a run that ended before the wait began. After 100 seconds nothing is printed
            // and the exit code stays 1.
            if (made->changed.wait_for(lock, std::chrono::seconds(100),
                                       [made] { return made->complete != 0; })) {
                std::printf("%lu %lu %lu\n", made->found, made->first, made->complete);
                exitCode = 0;
            }
        }
    }
    CoUninitialize();
    return exitCode;
}
