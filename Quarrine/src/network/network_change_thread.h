// The network-change thread: in an apartment of its own it waits for the PC's IPv4 address changes, lets a
// new address settle, and when the PC has moved to an address the profiles do not carry (while measures are
// enabled and profiles were saved) has the copiers of the old network checked and the user asked whether to
// register the profiles again. It ends on request: its waits end at once and the owner joins it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include <glib.h>

#include "ftp/ftp_logger.h"
#include "net/link_watcher.h"

namespace quarrine {

// What the thread asks of the tray, on the thread.
class NetworkChangeTarget {
public:
    virtual ~NetworkChangeTarget() = default;
    virtual tessaly::ftp::CFTPLogger& Log() = 0;
    // The PC's address when profiles were last registered (prevhostip); empty when unknown.
    virtual std::string RecordedHostIp() = 0;
    // Blocks the copiers that no longer answer after a change of the network and records the new network.
    virtual void CheckForNetwokChange() = 0;
    // Asks the user whether to register the profiles again with the new address.
    virtual void AskAddressChange() = 0;
};

// The thread's name, as the process's task list shows it.
inline constexpr const char* kNetworkChangeThreadName = "network-change";

class CNetworkChangeThread : private tessaly::net::LinkEvents {
public:
    static constexpr std::chrono::milliseconds kSettleWait{30000};

    // Starts the thread, watching the network namespace of the calling thread. Throws std::system_error when
    // the thread or its watch of the addresses cannot be made.
    explicit CNetworkChangeThread(NetworkChangeTarget& target,
                                  std::chrono::milliseconds settleWait = kSettleWait);
    // Stop.
    ~CNetworkChangeThread() override;
    CNetworkChangeThread(const CNetworkChangeThread&) = delete;
    CNetworkChangeThread& operator=(const CNetworkChangeThread&) = delete;

    // Ends the thread's waits and joins it; a check or question under way finishes first.
    void Stop();

private:
    void Run(std::promise<void>& started);
    void onLinkChange(const tessaly::net::LinkEvent&) override {}
    void onAddressChange(const tessaly::net::AddressEvent& event) override;
    // The settle wait; false when the thread is asked to stop meanwhile.
    bool Settle();
    void OnAddressChange();
    bool Stopping();

    NetworkChangeTarget& target_;
    const std::chrono::milliseconds settleWait_;
    GMainContext* context_;
    std::mutex lock_;
    std::condition_variable wake_;
    bool stop_ = false;
    bool changed_ = false; // on the thread only
    std::string lastSeen_;
    std::thread thread_;
};

} // namespace quarrine
