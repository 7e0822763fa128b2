// The status polling of a process: one thread, whichever driver library asks, that refreshes every copier
// of the application document whose status element names a polling interval (statuspollinginterval, in
// seconds). Each second is a tick; copier i is refreshed on the ticks its interval divides, the copiers
// walked from the last polled to the first, through the driver its GUID names. The thread ends by itself at
// the first tick that finds no polled copier, and is stopped and joined at unload.
#pragma once

#include "XBSDKLib.h"
#include "XmlDom.h"
#include "com/hresult.h"

namespace QVR {

class [[gnu::visibility("default")]] StatusPoller {
public:
    static StatusPoller& Instance();

    // Starts the thread over the document unless it runs; it gets the application object marshalled to its
    // own single-threaded apartment, and the document, which is free-threaded, as it is. The document's
    // copierdata/status_thread records the thread (threadhandle, "0" once it has ended, and canceleventname)
    // for information.
    HRESULT Start(IVarnoCasperon * application, IXMLDOMDocument * document);
    // Ends the thread and waits for it.
    void Stop();
    // Whether the thread runs.
    bool IsRunning();

    StatusPoller(const StatusPoller&) = delete;
    StatusPoller& operator=(const StatusPoller&) = delete;

private:
    StatusPoller();
    ~StatusPoller();
    struct State;
    State* state_;
};

// The driver of a copier element, made through the class factory of the class its GUID attribute names
// with the application object as parent; false when it cannot be made.
[[gnu::visibility("default")]] bool GetCopierObjectForNode(IVarnoCasperon* application, IXMLDOMNode* copier,
                                                           IVarnoXBCopier** driver);

} // namespace QVR
