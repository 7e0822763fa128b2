// A process that holds the validator manager until it ends, as the server does, and ends while the
// manager's asynchronous validation of the address still runs: prints "started 0x<hr>" once the validation
// has started, "answered" when its answer comes, and returns from main once the file named by its second
// argument exists. With "blocking" the answer never returns, as a call into an apartment that the ending
// thread no longer serves.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <thread>

#include "XBSDKDiscovery.h"
#include "com/comobject.h"
#include "com/comptr.h"
#include "com/objectroot.h"
#include "com/runtime.h"
#include "validation/discovery_classes.h"

namespace {

class Answered : public CComObjectRootEx<CComMultiThreadModel>, public IValidatorCallback {
public:
    BEGIN_COM_MAP(Answered)
    COM_INTERFACE_ENTRY(IValidatorCallback)
    END_COM_MAP()

    HRESULT OnValidated(const char*, ValidationRecord*, LONG) override {
        std::unique_lock lock(lock_);
        answered_ = true;
        changed_.notify_all();
        std::printf("answered\n");
        std::fflush(stdout);
        changed_.wait(lock, [this] { return !blocking; });
        return S_OK;
    }

    // The main thread ends after the answer it knows of.
    void WaitIfAnswered() {
        std::unique_lock lock(lock_);
        if (blocking)
            changed_.wait(lock, [this] { return answered_; });
    }

    bool blocking = false;

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool answered_ = false;
};

// Held until the program ends.
CComPtr<IValidatorAsync> manager;
CComPtr<IValidatorCallback> callback;

} // namespace

int main(int argc, char** argv) {
    if (argc != 3 && !(argc == 4 && std::string_view(argv[3]) == "blocking")) {
        std::fprintf(stderr, "usage: %s ADDRESS END-FILE [blocking]\n", argv[0]);
        return 2;
    }
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    HRESULT result = manager.CoCreateInstance(CLSID_ValidatorMgr, nullptr, CLSCTX_INPROC_SERVER);
    CComObject<Answered>* made = nullptr;
    if (SUCCEEDED(result))
        result = CComObject<Answered>::CreateInstance(&made);
    if (SUCCEEDED(result))
        made->blocking = argc == 4;
    LONG cookie = 0;
    if (SUCCEEDED(result)) {
        callback = made;
        result = manager->ValidateAsync(argv[1], nullptr, callback, &cookie);
    }
    std::printf("started 0x%08x\n", static_cast<unsigned>(result));
    std::fflush(stdout);
    while (!std::filesystem::exists(argv[2]))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (made)
        made->WaitIfAnswered();
    CoUninitialize();
    return 0;
}
