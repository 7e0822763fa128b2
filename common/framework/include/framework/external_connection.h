// XBExternalConnectionImpl<T>: strong connections from other processes, forwarded once per object to the
// application object, so that the server lives while clients hold any document object.
#pragma once

#include "XBSDKLib.h"
#include "com/comptr.h"
#include "com/externalconnection.h"
#include "com/runtime.h"

namespace QVR {

template <class T>
class XBExternalConnectionImpl : public IExternalConnection {
public:
    // The first strong connection adds one to the application object.
    DWORD AddConnection(DWORD extconn, DWORD) override {
        if (!(extconn & EXTCONN_STRONG))
            return 0;
        if (++m_dwStrongConnections == 1)
            ForwardToApplication(
                [](IExternalConnection* application) { application->AddConnection(EXTCONN_STRONG, 0); });
        return m_dwStrongConnections;
    }
    // The last one, when it closes, disconnects the object and releases the application object's. A release
    // without a connection to release changes nothing.
    DWORD ReleaseConnection(DWORD extconn, DWORD, BOOL lastReleaseCloses) override {
        if (!(extconn & EXTCONN_STRONG) || m_dwStrongConnections == 0)
            return 0;
        if (--m_dwStrongConnections == 0 && lastReleaseCloses) {
            CoDisconnectObject(static_cast<T*>(this)->_GetRawUnknown(), 0);
            ForwardToApplication([](IExternalConnection* application) {
                application->ReleaseConnection(EXTCONN_STRONG, 0, TRUE);
            });
        }
        return m_dwStrongConnections;
    }

protected:
    ~XBExternalConnectionImpl() = default;

private:
    // An application object that cannot be found keeps its count.
    template <class Call>
    void ForwardToApplication(Call call) {
        CComPtr<IVarnoCasperon> application;
        if (FAILED(static_cast<T*>(this)->GetParent(&application)) || !application)
            return;
        CComPtr<IExternalConnection> connection;
        if (SUCCEEDED(application->QueryInterface(&connection)))
            call(connection.p);
    }

    DWORD m_dwStrongConnections = 0;
};

} // namespace QVR
