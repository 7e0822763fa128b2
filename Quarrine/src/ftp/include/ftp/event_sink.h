// The server event sink: how the engine reports its life to the FTP server objects, called on the thread
// where the event happens.
#pragma once

#include <cstdint>
#include <string>

#include "com/hresult.h"

namespace tessaly::ftp {

class IFTPServerEventSink {
public:
    virtual ~IFTPServerEventSink() = default;
    virtual void OnFTPStart() = 0;
    virtual void OnFTPStop() = 0;
    virtual void OnFTPUserConnected(int threadId, const std::string& address, const std::string& user) = 0;
    virtual void OnFTPUserDisconnected(int threadId, const std::string& user) = 0;
    virtual void OnFTPBeginDataTransfer(const std::string& address, int direction, bool binary,
                                        const std::string& localPath) = 0;
    virtual void OnFTPDataTransferComplete(const std::string& address, std::uint64_t bytes) = 0;
    virtual void OnFTPError(const std::string& text, HRESULT code) = 0;
};

} // namespace tessaly::ftp
