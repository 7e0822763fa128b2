// CWbemAdapterClient: the adapter collection's source of the PC's Ethernet adapters and of their media
// events, over the platform's adapter inventory and link watcher (there is no management service here).
// Each media event is handed to the owning collection with the adapter's MAC and its new state.
#pragma once

#include <memory>
#include <vector>

#include "XBSDKLib.h"
#include "adapters/nic_info.h"
#include "net/link_watcher.h"

namespace casperon {

class CVarnoXBAdapters;

class CWbemAdapterClient : public tessaly::net::LinkEvents {
public:
    // The owner is not counted: it destroys the client in its release.
    explicit CWbemAdapterClient(CVarnoXBAdapters& owner);
    // No event reaches the owner after the destructor.
    ~CWbemAdapterClient() override;
    CWbemAdapterClient(const CWbemAdapterClient&) = delete;
    CWbemAdapterClient& operator=(const CWbemAdapterClient&) = delete;

    // One record per Ethernet adapter, in the platform's order: the interface name as display name, the MAC
    // as the platform writes it, the last IPv4 address, static when no address carries a lease, the media
    // state. False, with an empty list, when the kernel cannot be asked.
    bool EnumerateAdapters(std::vector<NicInfo>& adapters);
    // Watches the links of this thread's network namespace; events arrive on the apartment's queue of the
    // calling thread. False when the watch cannot be set up.
    bool Subscribe();
    void OnMediaEvent(const std::string& mac, QvrAdapterStatus status);

    // The watcher's events.
    void onLinkChange(const tessaly::net::LinkEvent& event) override;
    void onAddressChange(const tessaly::net::AddressEvent&) override {}

private:
    CVarnoXBAdapters& owner_;
    std::unique_ptr<tessaly::net::LinkWatcher> watcher_;
};

} // namespace casperon
