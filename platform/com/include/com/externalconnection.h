// IExternalConnection: counts the references that other processes hold on an object.
#pragma once

#include "com/unknown.h"

enum EXTCONN : DWORD { EXTCONN_STRONG = 0x0001, EXTCONN_WEAK = 0x0002, EXTCONN_CALLABLE = 0x0004 };

struct IExternalConnection : IUnknown {
    virtual DWORD AddConnection(DWORD extconn, DWORD reserved) = 0;
    virtual DWORD ReleaseConnection(DWORD extconn, DWORD reserved, BOOL lastReleaseCloses) = 0;

protected:
    ~IExternalConnection() = default;
};
TESSALY_DECLARE_IID(IExternalConnection, 0x00000019, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                    0x46);
