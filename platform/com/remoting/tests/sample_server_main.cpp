// A process for the bus tests. "serve NAME": publishes a sample server under NAME (beside it, an object of
// every parameter shape as NAME.Calls and the FTP receive service as NAME.Ftp) and serves until killed;
// "serve-busy NAME" too, but its message filter asks a caller to retry a top-level call that comes while the
// server waits for a call of its own. "hold NAME": takes a proxy of the object published under NAME and keeps
// it until killed. "call NAME": calls Echo once, retrying as long as it is asked to, and prints the answer.
// "active CLSID": registers a sample server as the active object of the class and serves until killed.
// "active-weak CLSID": registers it weakly, and ends once its last client has let go of it.
// "marshal FILE": writes a sample server's reference into the stream "object" of the compound file FILE and
// serves until killed. "unmarshal FILE": takes the reference in that stream, calls Echo and prints the
// answer. "keep CLSID": creates the class's object through its local server, hands it a sample server of this
// process to keep, and serves until killed.
#include <glib.h>

#include <cstdio>
#include <string>

#include "RemotingSample_proxy.h"
#include "com/guidtext.h"
#include "com/marshal.h"
#include "com/messagefilter.h"
#include "com/remoting/activeobjects.h"
#include "com/remoting/bus.h"
#include "com/runtime.h"
#include "ftpservice.h"
#include "objectstream.h"
#include "samplecalls.h"
#include "sampleserver.h"

using namespace tessaly::com::remoting;

namespace {

class Filter : public CComObjectRootEx<CComMultiThreadModel>, public IMessageFilter {
public:
    BEGIN_COM_MAP(Filter)
    COM_INTERFACE_ENTRY(IMessageFilter)
    END_COM_MAP()

    DWORD HandleInComingCall(DWORD type, HTASK, DWORD, INTERFACEINFO*) override {
        if (type != CALLTYPE_TOPLEVEL_CALLPENDING)
            return SERVERCALL_ISHANDLED;
        ++sample::Server::turnedAway;
        return SERVERCALL_RETRYLATER;
    }
    DWORD RetryRejectedCall(HTASK, DWORD, DWORD) override { return 100; }
    DWORD MessagePending(HTASK, DWORD, DWORD) override { return PENDINGMSG_WAITDEFPROCESS; }
};

GMainLoop* loop = nullptr;

// Revokes its registration and ends the process when its last connection goes.
class EndingServer : public sample::Server {
public:
    DWORD ReleaseConnection(DWORD type, DWORD reserved, BOOL last) override {
        const DWORD left = sample::Server::ReleaseConnection(type, reserved, last);
        if (left == 0) {
            RevokeActiveObject(cookie, nullptr);
            g_main_loop_quit(loop);
        }
        return left;
    }
    DWORD cookie = 0;
};

void useFilter() {
    CComObject<Filter>* filter = nullptr;
    if (FAILED(CComObject<Filter>::CreateInstance(&filter)) || !filter)
        return;
    filter->AddRef();
    CoRegisterMessageFilter(filter, nullptr);
    filter->Release();
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3)
        return 2;
    const std::string mode = argv[1];
    CoInitialize(nullptr);
    CComPtr<ISampleServer> object;
    if (mode == "serve-busy" || mode == "call")
        useFilter();
    if (mode == "call") {
        if (FAILED(connectToPublished(argv[2], IID_ISampleServer, reinterpret_cast<void**>(&object))))
            return 1;
        CComBSTR answer;
        const HRESULT hr = object->Echo(CComBSTR(u"from another client"), &answer);
        std::printf("%s\n",
                    SUCCEEDED(hr) ? tessaly::com::toUtf8(tessaly::com::view(answer)).c_str() : "failed");
        return SUCCEEDED(hr) ? 0 : 1;
    }
    if (mode == "unmarshal") {
        const sample::ObjectFile file(argv[2], false);
        CComBSTR answer;
        if (!file.stream() ||
            FAILED(
                CoUnmarshalInterface(file.stream(), IID_ISampleServer, reinterpret_cast<void**>(&object))) ||
            FAILED(object->Echo(CComBSTR(u"through a stream"), &answer)))
            return 1;
        std::printf("%s\n", tessaly::com::toUtf8(tessaly::com::view(answer)).c_str());
        return 0;
    }
    CComPtr<ISampleServer> kept;
    if (mode == "marshal") {
        object = sample::newServer(u"marshaled: ");
        // Written beside the file and renamed over it, so that a reader never sees it in part.
        const std::string part = std::string(argv[2]) + ".part";
        sample::ObjectFile file(part, true);
        if (!file.stream() ||
            FAILED(CoMarshalInterface(file.stream(), IID_ISampleServer, object, MSHCTX_LOCAL, nullptr,
                                      MSHLFLAGS_NORMAL)) ||
            FAILED(file.save()) || std::rename(part.c_str(), argv[2]) != 0)
            return 1;
    } else if (mode == "keep") {
        const auto clsid = tessaly::com::parseGuid(std::string_view(argv[2]));
        kept = sample::newServer(u"kept by another client: ");
        if (!clsid ||
            FAILED(CoCreateInstance(*clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_ISampleServer,
                                    reinterpret_cast<void**>(&object))) ||
            FAILED(object->Keep(kept)))
            return 1;
    } else if (mode == "active") {
        object = sample::newServer(u"active: ");
        const auto clsid = tessaly::com::parseGuid(std::string_view(argv[2]));
        DWORD cookie = 0;
        if (!clsid || FAILED(RegisterActiveObject(object, *clsid, ACTIVEOBJECT_STRONG, &cookie)))
            return 1;
    } else if (mode == "active-weak") {
        CComObject<EndingServer>* ending = nullptr;
        const auto clsid = tessaly::com::parseGuid(std::string_view(argv[2]));
        if (!clsid || FAILED(CComObject<EndingServer>::CreateInstance(&ending)) || !ending)
            return 1;
        object = ending;
        ending->setPrefix(u"weak: ");
        if (FAILED(RegisterActiveObject(object, *clsid, ACTIVEOBJECT_WEAK, &ending->cookie)))
            return 1;
    } else if (mode == "serve" || mode == "serve-busy") {
        object = sample::newServer(u"server: ");
        // Beside it, an object taking every parameter shape.
        CComObject<sample::Sample>* calls = nullptr;
        if (FAILED(CComObject<sample::Sample>::CreateInstance(&calls)) || !calls)
            return 1;
        const CComPtr<ISampleCalls> held(calls);
        if (FAILED(publishObject(held, IID_ISampleCalls, std::string(argv[2]) + ".Calls")))
            return 1;
        // And the FTP receive service with its records.
        CComObject<sample::FtpService>* ftp = nullptr;
        if (FAILED(CComObject<sample::FtpService>::CreateInstance(&ftp)) || !ftp)
            return 1;
        const CComPtr<IVarnoQuarrine> service(ftp);
        if (FAILED(publishObject(service, IID_IVarnoQuarrine, std::string(argv[2]) + ".Ftp")))
            return 1;
        if (FAILED(publishObject(object, IID_ISampleServer, argv[2])))
            return 1;
    } else if (mode != "hold" ||
               FAILED(connectToPublished(argv[2], IID_ISampleServer, reinterpret_cast<void**>(&object)))) {
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    loop = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(loop);
    return 0;
}
