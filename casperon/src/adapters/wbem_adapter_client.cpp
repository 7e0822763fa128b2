/*
 * Turns the platform's adapter inventory into NicInfo records and passes link changes on to the
 * owning collection. Both paths map the media state through StatusOf, so a state read at
 * enumeration and one delivered by an event use the same values. Events can arrive only once
 * Subscribe has created the watcher.
 */
#include "adapters/wbem_adapter_client.h"

#include <system_error>

#include "adapters/varno_xb_adapters.h"
#include "com/runtime.h"
#include "net/adapters.h"
#include "net/host_lookup.h"

namespace casperon {
namespace {

// Whatever is not Connected counts as disconnected.
QvrAdapterStatus StatusOf(tessaly::net::MediaState media) {
    return media == tessaly::net::MediaState::Connected ? qvrAdapterStatus_Connected
                                                        : qvrAdapterStatus_Disconnected;
}

} // namespace

CWbemAdapterClient::CWbemAdapterClient(CVarnoXBAdapters& owner) : owner_(owner) {}

CWbemAdapterClient::~CWbemAdapterClient() = default;

bool CWbemAdapterClient::EnumerateAdapters(std::vector<NicInfo>& adapters) {
    adapters.clear();
    std::vector<tessaly::net::Adapter> inventory;
    try {
        inventory = tessaly::net::ethernetAdapters();
    } catch (const std::system_error&) {
        return false;
    }
    for (const auto& adapter : inventory) {
        NicInfo record;
        record.displayName = adapter.name;
        record.mac = adapter.mac;
        // back() needs a non-empty list; an adapter without addresses is still recorded, with ip
        // left as NicInfo initialises it.
        if (!adapter.addresses.empty())
            record.ip = tessaly::net::formatIPv4(adapter.addresses.back().address);
        record.staticAddress = !adapter.dhcp;
        record.mediaState = StatusOf(adapter.media);
        adapters.push_back(std::move(record));
    }
    return true;
}

bool CWbemAdapterClient::Subscribe() {
    try {
        // The new watcher is built before it is assigned, so a failure leaves watcher_ as it was.
        watcher_ =
            std::make_unique<tessaly::net::LinkWatcher>(*this, tessaly::com::apartmentContextOfThread());
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

void CWbemAdapterClient::onLinkChange(const tessaly::net::LinkEvent& event) {
    OnMediaEvent(event.mac, StatusOf(event.media));
}

void CWbemAdapterClient::OnMediaEvent(const std::string& mac, QvrAdapterStatus status) {
    owner_.WmiUpdateAdapterStatus(status, mac);
}

} // namespace casperon
