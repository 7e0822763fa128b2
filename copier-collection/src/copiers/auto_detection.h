// The SNMP discoverer's callback of one AutoDetect. It holds the collection until the detection has ended
// or been cancelled, so that no callback reaches a released collection, and hands each callback to the
// collection's apartment, where the document, the drivers and the sinks are used.
#pragma once

#include <functional>
#include <mutex>

#include <glib.h>

#include "XBSDKDiscovery.h"
#include "com/comptr.h"
#include "com/objectroot.h"

namespace quellin {

class CVarnoXBCopiers;

class CAutoDetection : public CComObjectRootEx<CComMultiThreadModel>, public IDiscovererCallback {
public:
    BEGIN_COM_MAP(CAutoDetection)
    COM_INTERFACE_ENTRY(IDiscovererCallback)
    END_COM_MAP()

    ~CAutoDetection();

    // The detection of cookie, for the collection held until Detach.
    void Attach(CVarnoXBCopiers* collection, LONG cookie);
    // Lets the collection go: later callbacks reach nothing.
    void Detach();

    // Each found copier with a copy of its record, the progress and the end, handed to the collection.
    HRESULT OnCopiersFound(LONG count, const char** addresses, DiscoveryResult* results, LONG) override;
    HRESULT OnProgress(BSTR address, LONG index, LONG total, LONG) override;
    HRESULT OnDiscoveryComplete(LONG) override;

private:
    // Runs the work in the collection's apartment while the collection is attached.
    void Post(std::function<void(CVarnoXBCopiers&, LONG cookie)> work);

    std::mutex lock_;
    CComPtr<IUnknown> held_;
    CVarnoXBCopiers* collection_ = nullptr;
    GMainContext* context_ = nullptr;
    LONG cookie_ = 0;
};

} // namespace quellin
