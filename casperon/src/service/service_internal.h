// IVarnoXBServiceInternal: the service's side of the FTP server's events. It has no interface identifier and
// is answered by no QueryInterface: only the service's own event sink holds it.
#pragma once

#include "com/unknown.h"
#include "com/variant.h"

namespace casperon {

class IVarnoXBServiceInternal : public IUnknown {
public:
    virtual HRESULT OnFTPStart() = 0;
    virtual HRESULT OnFTPStop() = 0;
    virtual HRESULT OnFTPUserConnected(BSTR ip, BSTR user, VARIANT data) = 0;
    virtual HRESULT OnFTPUserDisconnected(BSTR user) = 0;
    virtual HRESULT OnFTPBeginDataTransfer(BSTR ip, LONG mode, LONG type, VARIANT data) = 0;
    virtual HRESULT OnFTPDataTransferComplete(BSTR ip, LONG bytes) = 0;
    virtual HRESULT OnFTPError(BSTR text, LONG code) = 0;

protected:
    ~IVarnoXBServiceInternal() = default;
};

} // namespace casperon
