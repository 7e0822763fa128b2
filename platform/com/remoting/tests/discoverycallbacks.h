// The caller's side of discovery and validation in the tests: a callback that records what reaches it, in
// order, and the threads it ran on.
#pragma once

#include <string>
#include <vector>

#include "XBSDKDiscovery.h"
#include "apartments.h"
#include "com/bstr.h"
#include "com/comobject.h"

namespace tessaly::com::remoting::sample {

// The CLSID a record of the tests names as its copier's driver.
inline constexpr CLSID kDriver{0x11223344, 0x5566, 0x7788, {8, 7, 6, 5, 4, 3, 2, 1}};

// One object serves both callback interfaces, so a test can hand the same recorder to discovery
// and to validation. The single-threaded model gives it a plain reference count, and the two
// vectors have no lock, so calls have to arrive one at a time.
class Callbacks : public CComObjectRootEx<CComSingleThreadModel>,
                  public IDiscovererCallback,
                  public IValidatorCallback {
public:
    BEGIN_COM_MAP(Callbacks)
    COM_INTERFACE_ENTRY(IDiscovererCallback)
    COM_INTERFACE_ENTRY(IValidatorCallback)
    END_COM_MAP()

    HRESULT OnCopiersFound(LONG count, const char** addresses, DiscoveryResult* results,
                           LONG cookie) override {
        std::string event = "found " + std::to_string(count) + " #" + std::to_string(cookie);
        for (LONG i = 0; i < count; ++i)
            event += std::string(" ") + addresses[i] + "=" + describe(results[i]);
        return note(event);
    }
    HRESULT OnProgress(BSTR address, LONG index, LONG total, LONG cookie) override {
        return note("progress " + text(address) + " " + std::to_string(index) + "/" + std::to_string(total) +
                    " #" + std::to_string(cookie));
    }
    HRESULT OnDiscoveryComplete(LONG cookie) override { return note("complete #" + std::to_string(cookie)); }
    HRESULT OnValidated(const char* address, ValidationRecord* record, LONG cookie) override {
        return note(std::string("validated ") + address + " " + describe(*record) + " #" +
                    std::to_string(cookie));
    }

    std::vector<std::string> events;
    std::vector<LONG> threads;

private:
    // Both vectors grow together here, so threads[i] is the thread on which events[i] arrived.
    HRESULT note(std::string event) {
        events.push_back(std::move(event));
        threads.push_back(testing::threadId());
        return S_OK;
    }
    // A null BSTR is spelled out, so that a test can tell it from an empty one.
    static std::string text(BSTR b) { return b ? toUtf8(view(b)) : "(null)"; }
    static std::string describe(const ValidationRecord& r) {
        std::string described = text(r.name) + "/" + text(r.model) + "/" + text(r.macAddress);
        // The pointer is tested before the CLSID behind it is read. A record without a CLSID and
        // one with another CLSID both read "/no driver".
        described += r.copierClsid && *r.copierClsid == kDriver ? "/driver" : "/no driver";
        // The length comes from the record, not from a terminating zero.
        described += "/" + std::string(reinterpret_cast<const char*>(r.text), r.textLength);
        return described + "/" + std::to_string(r.status);
    }
    // The record is read only when the result is marked valid and has one.
    static std::string describe(const DiscoveryResult& r) {
        return r.valid && r.record ? describe(*r.record) : "invalid";
    }
};

} // namespace tessaly::com::remoting::sample
