// A stand-in for the FTP server object (XBSDK.VarnoXBQuarrine) as a local server, started by the session
// bus. It keeps the server's properties, users and four filter lists, answers as the FTP server object does
// (users are removed by name, every list's items can be removed, the port is read back as a 32-bit
// integer), listens on its port while started, and registers its one object in the running object table.
//
// For the tests: every call is written as a line to $TESSALY_ROOT/standin-quarrine.log; its IDispatch fires
// server event n (dispid 1 to 99, the arguments as given), fails the named call once (dispid 100, the name),
// or sets the initialisation state and the override flag (dispid 101, two integers). When the file
// $TESSALY_ROOT/standin-quarrine.exit exists the program ends at once.
#include <gio/gio.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include "XBSDKLib.h"
#include "XBSDKLib_proxy.h"
#include "com/comobject.h"
#include "com/comvariant.h"
#include "com/connectionpointimpl.h"
#include "com/objectroot.h"
#include "com/registration.h"
#include "com/remoting/activeobjects.h"
#include "com/runtime.h"

namespace {

namespace fs = std::filesystem;
using tessaly::com::remoting::allocArray;

// Without TESSALY_ROOT the path is relative to the working directory, so the log and the exit
// marker are then both looked for there.
fs::path RootFile(const char* name) {
    const char* root = std::getenv("TESSALY_ROOT");
    return fs::path(root ? root : ".") / name;
}

std::string Utf8(BSTR text) {
    return tessaly::com::toUtf8(tessaly::com::view(text));
}

BSTR Copy(const std::u16string& text) {
    return SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}

std::u16string Text(BSTR text) {
    return std::u16string(tessaly::com::view(text));
}

// Yields the value as text for storing and logging, and reports separately whether the caller
// passed a BSTR. The type is taken from the value before conversion, so a VT_I4 of 4687 gives
// "4687" with type "other". The converted text belongs to the local variant, so it is copied out
// before that variant goes.
std::string TextOfValue(const VARIANT& value, const char** type) {
    *type = value.vt == VT_BSTR ? "BSTR" : "other";
    CComVariant text;
    if (FAILED(VariantChangeType(&text, &value, 0, VT_BSTR)))
        return "?";
    return Utf8(text.bstrVal);
}

struct Directory {
    std::u16string dir;
    std::u16string alias;
    LONG perms;
};
struct User {
    std::u16string name;
    std::u16string password;
    std::vector<Directory> dirs;
};

// One object carries both the server's interface and the test's side channel, which is its
// IDispatch. The fields have no lock: main enters a single-threaded apartment before creating the
// object, and the class uses the single-thread model. The value of listener_ alone decides whether
// the server counts as started.
class StandInServer : public CComObjectRootEx<CComSingleThreadModel>,
                      public IVarnoQuarrine,
                      public IDispatch,
                      public IConnectionPointContainerImpl<StandInServer>,
                      public IConnectionPointImpl<StandInServer, &DIID__IVarnoQuarrineEvents> {
public:
    BEGIN_COM_MAP(StandInServer)
    COM_INTERFACE_ENTRY(IVarnoQuarrine)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY(IConnectionPointContainer)
    END_COM_MAP()
    BEGIN_CONNECTION_POINT_MAP(StandInServer)
    CONNECTION_POINT_ENTRY(DIID__IVarnoQuarrineEvents)
    END_CONNECTION_POINT_MAP()

    ~StandInServer() { CloseListener(); }

    // IVarnoQuarrine
    HRESULT Start() override {
        // A queued failure is consumed before anything else happens, so the listener and the
        // events stay as they were and the next Start runs normally.
        if (const HRESULT hr = Failing("Start"); FAILED(hr))
            return hr;
        // Starting twice keeps the present socket and port and fires no second start event.
        if (listener_ >= 0) {
            Log("Start S_FALSE");
            return S_FALSE;
        }
        // The port property is read only here, so a port set while the server listens takes effect
        // at the next Start after a Stop. Text that is no number becomes 0, which the check for a
        // port below 1 refuses.
        const int port = std::atoi(tessaly::com::toUtf8(props_[0]).c_str());
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Lets the same port be bound again soon after a Stop, while connections of the former
        // listener may still linger in the TCP stack.
        const int reuse = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        address.sin_port = htons(static_cast<uint16_t>(port));
        if (port < 1 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 4) != 0) {
            // errno has to be read before CloseListener, because close may overwrite it and the
            // port-in-use answer would be lost.
            const bool used = errno == EADDRINUSE;
            // Puts listener_ back to -1, so that Status reports stopped after the failure and a
            // later Start tries again instead of answering S_FALSE.
            CloseListener();
            Log(std::string("Start ") + (used ? "port in use" : "failed"));
            return used ? TLB_QVR_E_FTPPORTISUSED : TLB_QVR_E_FAILEDTOSTARTQUARRINE;
        }
        Log("Start " + std::to_string(port));
        // Fired once the socket is listening, so a sink that connects or asks for the status from
        // its handler finds the server started.
        Fire(1, nullptr);
        return S_OK;
    }
    HRESULT Stop() override {
        Log("Stop");
        // The stop event belongs to a real change of state: a Stop on a stopped server is logged
        // and answers S_OK without firing. The socket is closed first, so a sink sees the server
        // already stopped.
        if (listener_ >= 0) {
            CloseListener();
            Fire(2, nullptr);
        }
        return S_OK;
    }
    HRESULT Status(QvrServiceStatus* status) override {
        if (!status)
            return E_POINTER;
        *status = listener_ >= 0 ? ServiceStarted : ServiceStopped;
        // The state is written and logged before the queued failure is looked up, so a failing
        // Status still fills the caller's value and leaves two lines, "Status n" and "Status
        // failed".
        Log("Status " + std::to_string(*status));
        return Failing("Status");
    }
    HRESULT SetProps(LONG count, tagFTPPROPERTY* props) override {
        if (count == 0 || !props)
            return E_INVALIDARG;
        if (const HRESULT hr = Failing("SetProps"); FAILED(hr))
            return hr;
        std::string line = "SetProps";
        HRESULT answer = S_OK;
        // An unknown name does not end the batch. It gets lErr 1 and turns the answer into
        // S_FALSE, while the other entries are stored. For the texts port=5000 and foo=1,
        // props_[0] becomes "5000" and the line reads "SetProps port=5000:BSTR:0 foo=1:BSTR:1
        // S_FALSE".
        for (LONG i = 0; i < count; ++i) {
            const char* type = nullptr;
            const std::string value = TextOfValue(props[i].vValue, &type);
            const auto known = Index(Text(props[i].bstrPropName), kSettable);
            props[i].lErr = known < 0 ? 1 : 0;
            if (known < 0)
                answer = S_FALSE;
            else
                props_[static_cast<std::size_t>(known)] = tessaly::com::toUtf16(value);
            line += " " + Utf8(props[i].bstrPropName) + "=" + value + ":" + type + ":" +
                    std::to_string(props[i].lErr);
        }
        Log(line + (answer == S_OK ? " S_OK" : " S_FALSE"));
        return answer;
    }
    HRESULT GetAllProps(LONG* count, tagFTPPROPERTY** props) override {
        Log("GetAllProps");
        static constexpr std::array<std::u16string_view, 5> kAll{u"port", u"visible", u"keeporiginal",
                                                                 u"backward_compatible", u"prevhostip"};
        // The array and the strings copied into it pass to the caller, as is usual for COM
        // out-parameters, so nothing in it may point into props_.
        if (const HRESULT hr = allocArray(kAll.size(), *props); FAILED(hr))
            return hr;
        for (std::size_t i = 0; i < kAll.size(); ++i) {
            tagFTPPROPERTY& p = (*props)[i];
            p.bstrPropName = Copy(std::u16string(kAll[i]));
            // The value is looked up by name because the two lists differ in order: kAll leaves
            // out autoprofileupdate, so prevhostip is number 4 there but number 5 in props_.
            const std::u16string& value = props_[static_cast<std::size_t>(Index(kAll[i], kSettable))];
            p.vValue.vt = VT_BSTR;
            p.vValue.bstrVal = Copy(value);
            // Two entries can carry an error mark: the port when its text gives no number of at
            // least 1, and prevhostip while it is empty. With the initial values the port has 0
            // and prevhostip has 1.
            p.lErr =
                (i == 0 && std::atoi(tessaly::com::toUtf8(value).c_str()) < 1) || (i == 4 && value.empty());
        }
        *count = static_cast<LONG>(kAll.size());
        return S_OK;
    }
    HRESULT GetProps(LONG count, tagFTPPROPERTY* props) override {
        if (count < 1)
            return E_INVALIDARG;
        if (!props)
            return E_POINTER;
        HRESULT answer = S_OK;
        std::string line = "GetProps";
        for (LONG i = 0; i < count; ++i) {
            const std::u16string name = Text(props[i].bstrPropName);
            const auto known = Index(name, kSettable);
            // Frees what the caller left in the variant before it is overwritten. It also leaves
            // refused entries as VT_EMPTY, since their branch sets no value.
            VariantClear(&props[i].vValue);
            props[i].lErr = 0;
            // prevhostip can be set and is listed by GetAllProps, but asking for it by name is
            // answered like an unknown property. Asking for port and prevhostip at the start gives
            // a VT_I4 of 4687 with lErr 0, an empty variant with lErr 1, and S_FALSE overall.
            if (known < 0 || name == u"prevhostip") {
                props[i].lErr = 1;
                answer = S_FALSE;
            } else if (name == u"port") {
                props[i].vValue.vt = VT_I4;
                props[i].vValue.lVal = std::atoi(tessaly::com::toUtf8(props_[0]).c_str());
            } else {
                props[i].vValue.vt = VT_BSTR;
                props[i].vValue.bstrVal = Copy(props_[static_cast<std::size_t>(known)]);
            }
            line += " " + tessaly::com::toUtf8(name);
        }
        Log(line);
        return answer;
    }
    // A state forced by the test wins while it is not negative. Otherwise the server counts as
    // initialised once it has at least one user and at least one allowed extension; the other
    // three filter lists have no influence.
    HRESULT IsInitialized(QvrFtpInitState* state) override {
        *state = forcedState_ >= 0                       ? static_cast<QvrFtpInitState>(forcedState_)
                 : !users_.empty() && !lists_[0].empty() ? qvrFtpInitialized
                                                         : qvrFtpNotInitialized;
        Log("IsInitialized " + std::to_string(*state));
        return S_OK;
    }
    HRESULT IsOveridable(LONG* value) override {
        *value = overridable_;
        Log("IsOveridable " + std::to_string(*value));
        return S_OK;
    }
    HRESULT AddUsers(UINT count, tagFTPUSER* users) override {
        if (count == 0 || !users)
            return E_INVALIDARG;
        if (const HRESULT hr = Failing("AddUsers"); FAILED(hr))
            return hr;
        std::string line = "AddUsers";
        for (UINT i = 0; i < count; ++i) {
            User user{Text(users[i].bstrUserName), Text(users[i].bstrPassword), {}};
            line += " " + Utf8(users[i].bstrUserName) + ":" + Utf8(users[i].bstrPassword) + ":" +
                    std::to_string(users[i].nSize);
            // A null directory array is tolerated whatever nSize says and gives a user without
            // directories, though the logged size stays the one received.
            for (UINT j = 0; j < users[i].nSize && users[i].rgDirs; ++j) {
                const tagFTPDIR& dir = users[i].rgDirs[j];
                user.dirs.push_back({Text(dir.bstrDir), Text(dir.bstrAlias), dir.perms});
                line += ":" + Utf8(dir.bstrAlias) + "=" + Utf8(dir.bstrDir) + "=" + std::to_string(dir.perms);
            }
            // Dropping the old entry first keeps names unique, so adding an existing user replaces
            // password and directories and moves the user to the end. If one call names a user
            // twice, the later entry wins.
            RemoveUser(user.name);
            users_.push_back(std::move(user));
        }
        Log(line);
        return S_OK;
    }
    HRESULT RemoveUsers(UINT count, tagFTPUSER* users) override {
        if (count == 0 || !users)
            return E_INVALIDARG;
        if (const HRESULT hr = Failing("RemoveUsers"); FAILED(hr))
            return hr;
        std::string line = "RemoveUsers";
        for (UINT i = 0; i < count; ++i) {
            // Only the name of each entry is read. A name that is not present is no error; it is
            // logged like the others and the answer stays S_OK.
            RemoveUser(Text(users[i].bstrUserName));
            line += " " + Utf8(users[i].bstrUserName);
        }
        Log(line);
        return S_OK;
    }
    HRESULT GetUsers(UINT* count, tagFTPUSER** out) override {
        Log("GetUsers");
        if (const HRESULT hr = allocArray(users_.size(), *out); FAILED(hr))
            return hr;
        for (std::size_t i = 0; i < users_.size(); ++i) {
            tagFTPUSER& user = (*out)[i];
            user.bstrUserName = Copy(users_[i].name);
            user.bstrPassword = Copy(users_[i].password);
            if (users_[i].dirs.empty())
                continue;
            allocArray(users_[i].dirs.size(), user.rgDirs);
            user.nSize = static_cast<UINT>(users_[i].dirs.size());
            // The caller gets fresh copies of the directory texts, so freeing the result leaves
            // users_ untouched.
            for (std::size_t j = 0; j < users_[i].dirs.size(); ++j)
                user.rgDirs[j] = {Copy(users_[i].dirs[j].dir), Copy(users_[i].dirs[j].alias),
                                  users_[i].dirs[j].perms};
        }
        *count = static_cast<UINT>(users_.size());
        return S_OK;
    }
    HRESULT AddFTPFilters(tagFTPFILTER* filter) override {
        if (!filter)
            return E_POINTER;
        if (const HRESULT hr = Failing("AddFTPFilters"); FAILED(hr))
            return hr;
        auto& list = List(filter->Type, filter->mode);
        // Items already in the list are skipped, including repeats within the same call, so each
        // item is held once and in the order it was first added. A filter with no items is
        // accepted here, while RemoveFTPFilters refuses it.
        for (UINT i = 0; i < filter->nSize; ++i)
            if (std::find(list.begin(), list.end(), Text(filter->bstrFilterItem[i])) == list.end())
                list.push_back(Text(filter->bstrFilterItem[i]));
        Log("AddFTPFilters " + Describe(*filter));
        return S_OK;
    }
    HRESULT RemoveFTPFilters(tagFTPFILTER* filter) override {
        if (!filter)
            return E_POINTER;
        if (filter->nSize == 0)
            return E_INVALIDARG;
        auto& list = List(filter->Type, filter->mode);
        // An item that is not in the list is passed over without an error.
        for (UINT i = 0; i < filter->nSize; ++i)
            list.erase(std::remove(list.begin(), list.end(), Text(filter->bstrFilterItem[i])), list.end());
        Log("RemoveFTPFilters " + Describe(*filter));
        return S_OK;
    }
    HRESULT GetFTPFilters(QvrFtpFilterType type, QvrFtpSecurityMode mode, tagFTPFILTER* out) override {
        // The range has to be checked here because List would accept other numbers and quietly
        // treat them as 0.
        if ((type != 0 && type != 1) || (mode != 0 && mode != 1))
            return E_INVALIDARG;
        if (!out)
            return E_POINTER;
        const auto& list = List(type, mode);
        *out = {mode, type, static_cast<UINT>(list.size()), nullptr};
        allocArray(list.size(), out->bstrFilterItem);
        for (std::size_t i = 0; i < list.size(); ++i)
            out->bstrFilterItem[i] = Copy(list[i]);
        return S_OK;
    }
    HRESULT SetFilterSecurityMode(QvrFtpFilterType type, QvrFtpSecurityMode mode) override {
        // The type indexes the two-element modes_ array, so it must be 0 or 1 before the store
        // below.
        if (type != 0 && type != 1)
            return E_INVALIDARG;
        if (const HRESULT hr = Failing("SetFilterSecurityMode"); FAILED(hr))
            return hr;
        modes_[static_cast<std::size_t>(type)] = mode;
        Log("SetFilterSecurityMode " + std::to_string(type) + " " + std::to_string(mode));
        return S_OK;
    }
    HRESULT GetFilterSecurityMode(QvrFtpFilterType type, QvrFtpSecurityMode* mode) override {
        if (type != 0 && type != 1)
            return E_INVALIDARG;
        *mode = modes_[static_cast<std::size_t>(type)];
        return S_OK;
    }
    HRESULT StartPeriodicProfileUpdate(BSTR) override { return S_OK; }
    HRESULT UpdateProfileNow() override { return S_OK; }

    // IDispatch: the test's requests.
    HRESULT GetTypeInfoCount(UINT* count) override {
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override {
        if (id >= 1 && id < 100) {
            Fire(id, params);
            return S_OK;
        }
        // The name must equal the text a method hands to Failing, such as "Start" or "AddUsers". A
        // name that no method asks about simply stays in the set, and naming a call twice before
        // it runs still fails it only once.
        if (id == 100 && params && params->cArgs == 1 && params->rgvarg[0].vt == VT_BSTR) {
            failing_.insert(Utf8(params->rgvarg[0].bstrVal));
            return S_OK;
        }
        // Automation passes arguments in reverse order, so rgvarg[1] is the first one given.
        // Arguments 1 and 0 set forcedState_ to 1 and overridable_ to 0. A negative first argument
        // returns IsInitialized to its computed answer.
        if (id == 101 && params && params->cArgs == 2) {
            forcedState_ = params->rgvarg[1].lVal;
            overridable_ = params->rgvarg[0].lVal;
            return S_OK;
        }
        return DISP_E_MEMBERNOTFOUND;
    }

private:
    // The order must match props_, because the index found here is used directly to address the
    // value there. A new property needs an entry at the same place in both.
    static constexpr std::array<std::u16string_view, 6> kSettable{
        u"port", u"visible", u"keeporiginal", u"backward_compatible", u"autoprofileupdate", u"prevhostip"};

    // The comparison is exact, so "Port" is not found. Callers must test for -1 before using the
    // result as an index.
    static int Index(std::u16string_view name, const std::array<std::u16string_view, 6>& names) {
        const auto found = std::find(names.begin(), names.end(), name);
        return found == names.end() ? -1 : static_cast<int>(found - names.begin());
    }
    // Type picks the pair and mode the list within it, giving the order noted at lists_: type 1
    // with mode 0 gives 2, the allowed addresses.
    std::vector<std::u16string>& List(LONG type, LONG mode) {
        return lists_[static_cast<std::size_t>((type == 1 ? 2 : 0) + (mode == 1 ? 1 : 0))];
    }
    static std::string Describe(const tagFTPFILTER& filter) {
        std::string text = std::to_string(filter.Type) + " " + std::to_string(filter.mode);
        for (UINT i = 0; i < filter.nSize; ++i)
            text += " " + Utf8(filter.bstrFilterItem[i]);
        return text;
    }
    void RemoveUser(const std::u16string& name) {
        users_.erase(
            std::remove_if(users_.begin(), users_.end(), [&](const User& u) { return u.name == name; }),
            users_.end());
    }
    // Erasing tells whether the name was queued and uses it up in the same step, which is what
    // makes a failure happen once. Callers must return the error before changing state if the
    // failed call is to have no effect.
    HRESULT Failing(const std::string& call) {
        if (!failing_.erase(call))
            return S_OK;
        Log(call + " failed");
        return E_FAIL;
    }
    // Sends the event to each connected sink in turn. Null entries and sinks without IDispatch are
    // skipped, and a sink's own result is ignored, so one failing sink does not keep the event
    // from the rest. A null params becomes an empty argument list.
    void Fire(DISPID id, DISPPARAMS* params) {
        DISPPARAMS none{nullptr, nullptr, 0, 0};
        for (IUnknown* sink : m_vec) {
            CComPtr<IDispatch> dispatch;
            if (sink && SUCCEEDED(sink->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch))))
                dispatch->Invoke(id, IID_NULL, 0x400, DISPATCH_METHOD, params ? params : &none, nullptr,
                                 nullptr, nullptr);
        }
    }
    // May be called repeatedly: the descriptor is closed only when there is one, and the reset to
    // -1 keeps a later call from closing a number the system has since given to something else.
    void CloseListener() {
        if (listener_ >= 0)
            ::close(listener_);
        listener_ = -1;
    }
    // The file is opened for appending and closed again for each line, so a test can read a line
    // as soon as the call that wrote it has returned.
    static void Log(const std::string& line) {
        std::ofstream(RootFile("standin-quarrine.log"), std::ios::app) << line << "\n";
    }

    // port, visible, keeporiginal, backward_compatible, autoprofileupdate, prevhostip
    std::array<std::u16string, 6> props_{u"4687", u"false", u"false", u"true", u"true", u""};
    std::vector<User> users_;
    // extensions allowed, excluded; addresses allowed, excluded
    std::array<std::vector<std::u16string>, 4> lists_;
    std::array<QvrFtpSecurityMode, 2> modes_{qvrFtpSecurityMode_Allow, qvrFtpSecurityMode_Allow};
    // Any negative value means that the state is computed from the users and filters.
    LONG forcedState_ = -1;
    LONG overridable_ = 1;
    std::set<std::string> failing_;
    int listener_ = -1;
};

// Answers each activation with the one server object, so all clients share its properties, users
// and filters. The factory holds a reference to that object for as long as it lives.
class SingletonFactory final : public IClassFactory {
public:
    explicit SingletonFactory(IVarnoQuarrine* object) : object_(object) {}
    SingletonFactory(const SingletonFactory&) = delete;
    SingletonFactory& operator=(const SingletonFactory&) = delete;
    ~SingletonFactory() = default;

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (riid != IID_IUnknown && riid != IID_IClassFactory)
            return E_NOINTERFACE;
        *ppv = static_cast<IClassFactory*>(this);
        return S_OK;
    }
    // The counts are constant because the factory is a local variable of main; its lifetime
    // follows that scope and not its references.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        return outer ? CLASS_E_NOAGGREGATION : object_->QueryInterface(riid, ppv);
    }
    HRESULT LockServer(BOOL) override { return S_OK; }

private:
    CComPtr<IVarnoQuarrine> object_;
};

int Register(bool install) {
    static const tessaly::com::ClassRegistration table{.progId = u"XBSDK.VarnoXBQuarrine.1",
                                                       .versionIndependentProgId = u"XBSDK.VarnoXBQuarrine",
                                                       .description = u"VarnoXBQuarrine Class"};
    // The address of this function serves to find the module that contains it, so the path
    // registered as the local server is that of this very program.
    const HRESULT hr = tessaly::com::registerClass(
        CLSID_VarnoXBQuarrine, table, tessaly::com::ServerKind::Local,
        tessaly::com::modulePathOf(reinterpret_cast<const void*>(&Register)), install);
    return FAILED(hr) ? 1 : 0;
}

} // namespace

int main(int argc, char** argv) {
    // The registration switches are handled before the exit marker is looked at, so the class can
    // be registered or removed even while the marker exists.
    if (argc == 2 && std::strcmp(argv[1], "/RegServer") == 0)
        return Register(true);
    if (argc == 2 && std::strcmp(argv[1], "/UnregServer") == 0)
        return Register(false);
    if (fs::exists(RootFile("standin-quarrine.exit")))
        return 3;
    tessaly::com::remoting::registerXBSDKLibMarshalers();
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)))
        return 1;
    CComObject<StandInServer>* object = nullptr;
    if (FAILED(CComObject<StandInServer>::CreateInstance(&object)) || !object)
        return 1;
    // CreateInstance leaves the new object with a reference count of zero, so this pointer takes
    // the first reference before the object is handed to anyone else.
    CComPtr<IVarnoQuarrine> held(object);
    DWORD active = 0;
    // The weak registration adds no lasting reference of its own; held and the factory keep the
    // object alive while the loop runs.
    if (FAILED(RegisterActiveObject(held, CLSID_VarnoXBQuarrine, ACTIVEOBJECT_WEAK, &active)))
        return 1;
    SingletonFactory factory(held);
    DWORD cookie = 0;
    if (FAILED(CoRegisterClassObject(CLSID_VarnoXBQuarrine, &factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE,
                                     &cookie)))
        return 1;
    GMainLoop* loop = g_main_loop_new(g_main_context_get_thread_default(), FALSE);
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    // The swapped form passes loop as the first argument, which is what g_main_loop_quit expects.
    // Losing the session bus thus ends the loop and lets main return.
    if (bus)
        g_signal_connect_swapped(bus, "closed", G_CALLBACK(g_main_loop_quit), loop);
    g_main_loop_run(loop);
    return 0;
}
