// CVarnoXBFTPSimpleSink: the service's sink on the FTP server's events. It advises itself on the server when
// it is made and hands each event to the service; it counts no references: the service owns it and deletes
// it before it lets go of the server. Its connections over the bus end with it: the server's release of
// the sink may come after it went.
#pragma once

#include <span>

#include "XBSDKLib.h"
#include "com/disp_event_simple.h"
#include "service/service_internal.h"

namespace casperon {

class CVarnoXBFTPSimpleSink
    : public IDispEventSimpleImpl<101, CVarnoXBFTPSimpleSink, &DIID__IVarnoQuarrineEvents> {
public:
    // A failed advise leaves a sink that receives nothing.
    CVarnoXBFTPSimpleSink(IVarnoXBServiceInternal* service, IVarnoQuarrine* server);
    ~CVarnoXBFTPSimpleSink() override;
    CVarnoXBFTPSimpleSink(const CVarnoXBFTPSimpleSink&) = delete;
    CVarnoXBFTPSimpleSink& operator=(const CVarnoXBFTPSimpleSink&) = delete;

    static std::span<const tessaly::dispatch::SinkEntry<CVarnoXBFTPSimpleSink>> sinkEntries();

    HRESULT OnFTPStart() { return service_->OnFTPStart(); }
    HRESULT OnFTPStop() { return service_->OnFTPStop(); }
    HRESULT OnFTPUserConnected(BSTR ip, BSTR user, VARIANT data) {
        return service_->OnFTPUserConnected(ip, user, data);
    }
    HRESULT OnFTPUserDisconnected(BSTR user) { return service_->OnFTPUserDisconnected(user); }
    HRESULT OnFTPBeginDataTransfer(BSTR ip, LONG mode, LONG type, VARIANT data) {
        return service_->OnFTPBeginDataTransfer(ip, mode, type, data);
    }
    HRESULT OnFTPDataTransferComplete(BSTR ip, LONG bytes) {
        return service_->OnFTPDataTransferComplete(ip, bytes);
    }
    HRESULT OnFTPError(BSTR text, LONG code) { return service_->OnFTPError(text, code); }

private:
    IVarnoXBServiceInternal* service_;
};

} // namespace casperon
