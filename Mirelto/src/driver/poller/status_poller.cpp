/*
 * Refreshes the polled copiers of a document from one background thread. Start, holding the lock,
 * joins finished threads, marshals the application object and launches Run, which unmarshals it in
 * its own apartment and hands over to Poll. Poll waits a second at a time, lets Ends decide under
 * the lock whether to go on, and asks the drivers of the copiers that are due for their status.
 * Stop raises the stop flag, wakes the thread and joins it with the lock released, because a
 * thread needs that lock to finish.
 */
#include "driver/status_poller.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>

#include "XBSDKInternal.h"
#include "com/combstr.h"
#include "com/comerror.h"
#include "com/comptr.h"
#include "com/comvariant.h"
#include "com/guidtext.h"
#include "com/runtime.h"
#include "framework/attributes.h"
#include "framework/com_guard.h"

namespace QVR {

using tessaly::com::throwIfFailed;

namespace {

// A missing interval matches nothing, and a text such as "abc" becomes NaN, which is not above 0,
// so neither is polled.
constexpr char16_t kPolledStatus[] = u"//copierdata/copier/status[@statuspollinginterval>0]";

CComPtr<IXMLDOMNode> SelectNode(IXMLDOMNode* context, std::u16string_view xpath) {
    CComPtr<IXMLDOMNode> node;
    throwIfFailed(context->selectSingleNode(CComBSTR(xpath), &node));
    return node;
}

LONG CountPolled(IXMLDOMDocument* document) {
    CComPtr<IXMLDOMNodeList> polled;
    throwIfFailed(document->selectNodes(CComBSTR(kPolledStatus), &polled));
    LONG count = 0;
    if (polled)
        throwIfFailed(polled->get_length(&count));
    return count;
}

// copierdata's status_thread, made when missing.
CComPtr<IXMLDOMNode> StatusThreadElement(IXMLDOMDocument* document) {
    const CComPtr<IXMLDOMNode> copierdata = SelectNode(document, u"//copierdata");
    if (!copierdata)
        throw tessaly::com::ComError(E_POINTER, "the document has no copierdata");
    if (CComPtr<IXMLDOMNode> record = SelectNode(copierdata, u"status_thread"))
        return record;
    CComPtr<IXMLDOMNode> created, appended;
    throwIfFailed(document->createNode(CComVariant(static_cast<int>(NODE_ELEMENT)),
                                       CComBSTR(u"status_thread"), CComBSTR(u""), &created));
    throwIfFailed(copierdata->appendChild(created, &appended));
    return appended;
}

} // namespace

struct StatusPoller::State {
    struct Worker {
        std::thread thread;
        bool done = false;
    };
    // Guards the fields below and the done flag of each worker.
    std::mutex lock;
    std::condition_variable wake;
    bool stop = false;
    // The thread that polls and has not yet decided to end; null when none does.
    const Worker* active = nullptr;
    // A list, because each running thread holds a reference to its Worker, which must stay put
    // while others are added or removed.
    std::list<Worker> workers;

    void Run(Worker& worker, IStream* applicationStream, CComPtr<IXMLDOMDocument> document,
             std::string handle);
    void Poll(const Worker& worker, IVarnoCasperon* application, IXMLDOMDocument* document);
    // Under the lock: whether the thread is to end now, given whether it found a polled copier (they are
    // counted again under the lock); a thread that ends is no longer the active one.
    bool Ends(const Worker& worker, IXMLDOMDocument* document, bool found);
    // Clears active only for its own worker, since a newer thread may have taken that place
    // already.
    void Retire(const Worker& worker) {
        if (active == &worker)
            active = nullptr;
    }
    // The finished threads joined.
    void Reap();
};

StatusPoller& StatusPoller::Instance() {
    static StatusPoller poller;
    return poller;
}

StatusPoller::StatusPoller() : state_(new State) {}

StatusPoller::~StatusPoller() {
    Stop();
    delete state_;
}

bool StatusPoller::IsRunning() {
    std::lock_guard guard(state_->lock);
    return state_->active != nullptr;
}

void StatusPoller::State::Reap() {
    workers.remove_if([](Worker& worker) {
        if (!worker.done)
            return false;
        // The lock is held here, yet the join is short: done is set under the same lock as the
        // thread's last step.
        worker.thread.join();
        return true;
    });
}

HRESULT StatusPoller::Start(IVarnoCasperon* application, IXMLDOMDocument* document) {
    if (!application || !document)
        return E_POINTER;
    std::lock_guard guard(state_->lock);
    state_->Reap();
    // A running thread reads its document anew on each tick, so copiers that become polled later
    // need no second thread.
    if (state_->active)
        return S_OK;
    // The document is free-threaded and goes as it is; the application object is marshalled.
    CComPtr<IStream> applicationStream;
    const HRESULT hr =
        CoMarshalInterThreadInterfaceInStream(IID_IVarnoCasperon, application, &applicationStream);
    if (FAILED(hr))
        return hr;
    return CatchHResult([&] {
        const CComPtr<IXMLDOMNode> record = StatusThreadElement(document);
        SetNodeAttribute(record, "canceleventname", "CancelPolling" + std::to_string(::getpid()));
        static std::atomic<unsigned long> started{0};
        // The count starts at 1, which keeps "0" free as the mark of an ended thread.
        const std::string handle = std::to_string(++started);
        // The entry exists before the thread, which gets a reference to it, and is taken back when
        // the thread cannot be created.
        State::Worker& worker = state_->workers.emplace_back();
        try {
            // The thread waits for the lock held here before it can end.
            worker.thread = std::thread(&State::Run, state_, std::ref(worker), applicationStream.p,
                                        CComPtr<IXMLDOMDocument>(document), handle);
        } catch (const std::system_error&) {
            state_->workers.pop_back();
            throw tessaly::com::ComError(E_OUTOFMEMORY, "no polling thread");
        }
        static_cast<void>(applicationStream.Detach()); // the thread's now
        state_->active = &worker;
        SetNodeAttribute(record, "threadhandle", handle);
        return S_OK;
    });
}

void StatusPoller::Stop() {
    std::unique_lock guard(state_->lock);
    state_->stop = true;
    state_->wake.notify_all();
    // Moving a list keeps its nodes in place, so the threads' references to their Workers stay
    // valid while they are joined without the lock.
    std::list<State::Worker> workers = std::move(state_->workers);
    guard.unlock();
    for (State::Worker& worker : workers)
        worker.thread.join();
    guard.lock();
    // Lowered again so that a later Start can poll.
    state_->stop = false;
}

void StatusPoller::State::Run(Worker& worker, IStream* applicationStream, CComPtr<IXMLDOMDocument> document,
                              std::string handle) {
    CoInitialize(nullptr);
    {
        // The inner block releases the interface before CoUninitialize closes the apartment.
        CComPtr<IVarnoCasperon> application;
        if (SUCCEEDED(CoGetInterfaceAndReleaseStream(applicationStream, IID_IVarnoCasperon,
                                                     reinterpret_cast<void**>(&application)))) {
            try {
                Poll(worker, application, document);
            } catch (const std::exception&) {
            }
            try {
                const CComPtr<IXMLDOMNode> record = SelectNode(document, u"//copierdata/status_thread");
                // Only its own record is reset: when thread 1 has retired and Start has already
                // written "2" for the next one, thread 1 leaves it alone.
                if (record && GetAttributeValue(record, "threadhandle") == handle)
                    SetNodeAttribute(record, "threadhandle", "0");
            } catch (const std::exception&) {
            }
        }
        // A parameter lives until the function returns, which is after CoUninitialize, so it is
        // released by hand.
        document.Release();
    }
    CoUninitialize();
    std::lock_guard guard(lock);
    // Needed for the ways out of Poll that do not pass through Ends, such as a stop during the
    // wait or an exception.
    Retire(worker);
    worker.done = true;
}

bool StatusPoller::State::Ends(const Worker& worker, IXMLDOMDocument* document, bool found) {
    std::lock_guard guard(lock);
    // Counting again under the lock closes a gap with Start. A copier added before Start takes the
    // lock is either seen here, or Start finds no active thread and launches a new one.
    if (stop || (!found && CountPolled(document) == 0)) {
        Retire(worker);
        return true;
    }
    return false;
}

void StatusPoller::State::Poll(const Worker& worker, IVarnoCasperon* application, IXMLDOMDocument* document) {
    for (LONG tick = 0;;) {
        {
            std::unique_lock guard(lock);
            // The predicate keeps a spurious wake-up from counting as a tick. Time spent on
            // refreshes comes on top of the second, so an interval of 5 means at least five
            // seconds.
            if (wake.wait_for(guard, std::chrono::seconds(1), [&] { return stop; }))
                return;
        }
        const CComPtr<IXMLDOMNode> copierdata = SelectNode(document, u"//copierdata");
        const LONG count = copierdata ? CountPolled(document) : 0;
        if (Ends(worker, document, count > 0))
            return;
        ++tick;
        // Going backwards, a copier removed during the walk does not shift the positions still to
        // be visited.
        for (LONG i = count; i >= 1; --i) {
            // The parentheses make the index count over the whole result in document order. A
            // position that no longer exists gives null and is skipped.
            const CComPtr<IXMLDOMNode> copier =
                SelectNode(copierdata, u"(copier/status[@statuspollinginterval>0]/parent::node())[" +
                                           tessaly::com::toUtf16(std::to_string(i)) + u"]");
            if (!copier)
                continue;
            const CComPtr<IXMLDOMNode> status = SelectNode(copier, u"status");
            // An interval of "0.5" passes the XPath test but becomes 0 here, so the check below
            // also prevents a division by zero.
            const LONG interval = std::atol(GetAttributeValue(status, "statuspollinginterval").c_str());
            CComPtr<IVarnoXBCopier> driver;
            if (interval <= 0 || tick % interval != 0 ||
                !GetCopierObjectForNode(application, copier, &driver))
                continue;
            {
                // Making the driver can take time, so stop is checked again to spare Stop the wait
                // for one more refresh.
                std::lock_guard guard(lock);
                if (stop)
                    return;
            }
            QvrCopierStatus refreshed = qvrCopierStatusUnknown;
            // The HRESULT and the value are dropped, so a failed refresh does not end the polling.
            driver->get_Status(VARIANT_TRUE, -1, &refreshed);
        }
    }
}

bool GetCopierObjectForNode(IVarnoCasperon* application, IXMLDOMNode* copier, IVarnoXBCopier** driver) {
    if (!copier || !driver)
        return false;
    *driver = nullptr;
    try {
        const CComBSTR text = GetAttributeText(copier, "GUID");
        CLSID clsid{};
        if (text.Length() == 0 || FAILED(CLSIDFromString(text, &clsid)))
            return false;
        CComPtr<IVarnoXBClassFactory> factory;
        if (FAILED(CoGetClassObject(clsid, CLSCTX_ALL, nullptr, IID_IVarnoXBClassFactory,
                                    reinterpret_cast<void**>(&factory))))
            return false;
        // The path "self::node()" selects the copier element itself as the node for the new
        // driver.
        return SUCCEEDED(factory->CreateInstance(nullptr, copier, CComBSTR(u"self::node()"), application,
                                                 FALSE, IID_IVarnoXBCopier,
                                                 reinterpret_cast<void**>(driver)));
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace QVR
