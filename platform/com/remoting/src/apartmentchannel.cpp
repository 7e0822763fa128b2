#include "apartmentchannel.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "com/errorinfo.h"
#include "com/guidtext.h"
#include "com/marshal.h"
#include "com/messagefilter.h"
#include "com/remoting/marshaler.h"
#include "com/remoting/proxymanager.h"

namespace tessaly::com::remoting {
namespace {

// References on their way between apartments name a crossing of this process's table.
constexpr char kTransitBus[] = "org.tessaly.Apartment";
constexpr char kTransitPaths[] = "/org/tessaly/Transit/";

struct Crossing {
    std::shared_ptr<ApartmentExport> target;
    CComPtr<IUnknown> agile; // used as it is in every apartment
    IID iid{};               // the interface it left with, which the object has
};

// A crossing inside the encoded values of one call, found by its token while they live.
struct Transit : Crossing {
    std::uint64_t token = 0;
    ~Transit();
};

class ApartmentChannel;

struct ProxyTable {
    std::mutex guard;
    // The proxy of each export in each apartment, and the channel of each proxy.
    std::map<std::pair<const Apartment*, const ApartmentExport*>, IUnknown*> byTarget;
    std::map<IUnknown*, ApartmentChannel*> channels;
    std::map<std::uint64_t, std::weak_ptr<Transit>> transits;
    std::uint64_t nextToken = 1;
};

// Lives as long as the process: proxies may outlive the code that made them.
ProxyTable& proxies() {
    static ProxyTable* table = new ProxyTable;
    return *table;
}

Transit::~Transit() {
    ProxyTable& t = proxies();
    std::lock_guard lock(t.guard);
    t.transits.erase(token);
}

HRESULT noProxyFor(REFIID riid) {
    CComPtr<ICreateErrorInfo> create;
    if (SUCCEEDED(CreateErrorInfo(&create))) {
        std::u16string text = u"The interface " + formatGuid16(riid) +
                              u" has no proxy and stub: it cannot cross to another apartment.";
        std::u16string source = u"tessaly.com";
        create->SetGUID(riid);
        create->SetDescription(text.data());
        create->SetSource(source.data());
        CComPtr<IErrorInfo> info;
        if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info))))
            SetErrorInfo(0, info);
    }
    return E_NOINTERFACE;
}

// On a thread of from: riid of object on its way out.
HRESULT leave(const std::shared_ptr<Apartment>& from, IUnknown* object, REFIID riid, Crossing& out) {
    CComPtr<IUnknown> itf;
    HRESULT hr = object->QueryInterface(riid, reinterpret_cast<void**>(&itf));
    if (FAILED(hr))
        return hr;
    out.iid = riid;
    CComPtr<IUnknown> identity;
    if (FAILED(hr = object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity))))
        return hr;
    // A proxy passed on stands for the object it reaches, not for itself.
    if (auto behind = exportBehindProxy(identity)) {
        out.target = std::move(behind);
        return S_OK;
    }
    if (isFreeThreaded(identity)) {
        out.agile = identity;
        return S_OK;
    }
    if (riid != IID_IUnknown && !marshalerOf(riid))
        return noProxyFor(riid);
    out.target = exportInApartment(from, identity);
    return S_OK;
}

HRESULT proxyIn(const std::shared_ptr<Apartment>& into, const Crossing& crossing, REFIID riid, void** ppv);

// On a thread of into: riid of what crossing stands for.
HRESULT arrive(const Crossing& crossing, const std::shared_ptr<Apartment>& into, REFIID riid, void** ppv) {
    if (crossing.agile)
        return crossing.agile->QueryInterface(riid, ppv);
    if (crossing.target->owner() != into)
        return proxyIn(into, crossing, riid, ppv);
    HRESULT why = S_OK;
    const CComPtr<IUnknown> object = crossing.target->object(why);
    return object ? object->QueryInterface(riid, ppv) : why;
}

// Interface pointers in the calls of one side of a channel: those leaving here and arriving here, where
// here is the apartment a stub runs in (or, without one, the calling thread's).
class ApartmentTable final : public ObjectTable {
public:
    explicit ApartmentTable(std::shared_ptr<Apartment> here = nullptr) : here_(std::move(here)) {}

    HRESULT exportObject(IUnknown* object, REFIID riid, const std::string&, ObjectRef& ref) override {
        auto transit = std::make_shared<Transit>();
        const HRESULT hr = leave(apartment(), object, riid, *transit);
        if (FAILED(hr))
            return hr;
        ProxyTable& t = proxies();
        {
            std::lock_guard lock(t.guard);
            transit->token = t.nextToken++;
            t.transits.emplace(transit->token, transit);
        }
        ref = ObjectRef{kTransitBus, kTransitPaths + std::to_string(transit->token), riid, transit};
        return S_OK;
    }

    HRESULT importObject(const ObjectRef& ref, REFIID riid, void** ppv) override {
        std::uint64_t token = 0;
        const std::string_view path = ref.path;
        const std::string_view prefix = kTransitPaths;
        if (ref.bus != kTransitBus || !path.starts_with(prefix) ||
            std::from_chars(path.data() + prefix.size(), path.data() + path.size(), token).ec != std::errc())
            return RPC_E_INVALID_OBJREF;
        std::shared_ptr<Transit> transit;
        {
            ProxyTable& t = proxies();
            std::lock_guard lock(t.guard);
            if (const auto found = t.transits.find(token); found != t.transits.end())
                transit = found->second.lock();
        }
        return transit ? arrive(*transit, apartment(), riid, ppv) : RPC_E_DISCONNECTED;
    }

private:
    std::shared_ptr<Apartment> apartment() const { return here_ ? here_ : apartmentOfCaller(); }

    std::shared_ptr<Apartment> here_;
};

// The way from a proxy to an object of another apartment: each call runs the object's stub there, where
// the apartment's message filter sees it first.
class ApartmentChannel final : public Channel {
public:
    ApartmentChannel(std::shared_ptr<Apartment> here, std::shared_ptr<ApartmentExport> target)
        : here_(std::move(here)), target_(std::move(target)) {}
    ~ApartmentChannel() override {
        if (!identity_)
            return;
        ProxyTable& t = proxies();
        std::lock_guard lock(t.guard);
        if (const auto found = t.byTarget.find({here_.get(), target_.get()});
            found != t.byTarget.end() && found->second == identity_)
            t.byTarget.erase(found);
        if (const auto found = t.channels.find(identity_); found != t.channels.end() && found->second == this)
            t.channels.erase(found);
    }

    // Under the table's guard: the proxy made over this channel.
    void madeFor(IUnknown* identity) {
        identity_ = identity;
        ProxyTable& t = proxies();
        t.byTarget[{here_.get(), target_.get()}] = identity;
        t.channels[identity] = this;
    }
    const std::shared_ptr<ApartmentExport>& target() const { return target_; }
    // The object has iid: its proxy is made without asking the object's apartment.
    void knows(REFIID iid) {
        std::lock_guard lock(known_.guard);
        if (std::find(known_.iids.begin(), known_.iids.end(), iid) == known_.iids.end())
            known_.iids.push_back(iid);
    }

    HRESULT call(REFIID iid, WORD method, Value in, Value& out) override {
        // The two functions capture one reference each, which they hold in place.
        struct Call {
            ApartmentChannel& channel;
            REFIID iid;
            WORD method;
            const Value& in;
            Value& out;
        } const c{*this, iid, method, in, out};
        const CallInfo info = [&c](INTERFACEINFO& described) {
            described = INTERFACEINFO{c.channel.target_->identity(), c.iid, c.method};
            return c.channel.target_->alive();
        };
        return target_->owner()->call(
            [&c]() -> HRESULT {
                const auto& target = c.channel.target_;
                HRESULT hr = S_OK;
                const CComPtr<IUnknown> object = target->object(hr);
                if (!object)
                    return hr;
                const InterfaceMarshaler* marshaler = marshalerOf(c.iid);
                if (!marshaler)
                    return noProxyFor(c.iid);
                CComPtr<IUnknown> itf;
                if (FAILED(hr = object->QueryInterface(c.iid, reinterpret_cast<void**>(&itf))))
                    return hr;
                ApartmentTable table(target->owner());
                Codec codec{&table, {}};
                Value reply;
                hr = marshaler->stub(codec, itf, c.method, c.in.get(), reply);
                c.out = std::move(reply);
                return hr;
            },
            &info);
    }
    HRESULT query(REFIID iid) override {
        {
            std::lock_guard lock(known_.guard);
            if (std::find(known_.iids.begin(), known_.iids.end(), iid) != known_.iids.end())
                return S_OK;
        }
        return target_->owner()->call([&]() -> HRESULT {
            HRESULT hr = S_OK;
            const CComPtr<IUnknown> object = target_->object(hr);
            CComPtr<IUnknown> itf;
            return object ? object->QueryInterface(iid, reinterpret_cast<void**>(&itf)) : hr;
        });
    }
    Codec& codec() override { return codec_; }

private:
    const std::shared_ptr<Apartment> here_;
    const std::shared_ptr<ApartmentExport> target_;
    IUnknown* identity_ = nullptr;
    struct {
        std::mutex guard;
        std::vector<IID> iids;
    } known_;
    ApartmentTable table_;
    // The caller waits while the call runs: what its values lend is read in time.
    Codec codec_{&table_, {}, nullptr, true};
};

HRESULT proxyIn(const std::shared_ptr<Apartment>& into, const Crossing& crossing, REFIID riid, void** ppv) {
    CComPtr<IUnknown> identity;
    {
        ProxyTable& t = proxies();
        std::lock_guard lock(t.guard);
        const auto found = t.byTarget.find({into.get(), crossing.target.get()});
        if (found != t.byTarget.end() &&
            SUCCEEDED(queryLiveProxy(found->second, IID_IUnknown, reinterpret_cast<void**>(&identity)))) {
            t.channels.at(identity)->knows(crossing.iid);
        } else {
            // Made under the guard, so that one apartment gets one proxy of the object.
            auto channel = std::make_unique<ApartmentChannel>(into, crossing.target);
            ApartmentChannel* made = channel.get();
            made->knows(crossing.iid);
            const HRESULT hr =
                createProxy(std::move(channel), IID_IUnknown, reinterpret_cast<void**>(&identity));
            if (FAILED(hr))
                return hr;
            made->madeFor(identity);
        }
    }
    return identity->QueryInterface(riid, ppv);
}

} // namespace

HRESULT leaveApartment(IUnknown* object, REFIID riid, std::shared_ptr<void>& crossing) {
    if (!object)
        return E_INVALIDARG;
    auto made = std::make_shared<Crossing>();
    const HRESULT hr = leave(apartmentOfCaller(), object, riid, *made);
    if (SUCCEEDED(hr))
        crossing = std::move(made);
    return hr;
}

HRESULT enterApartment(const std::shared_ptr<void>& crossing, REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (!crossing)
        return E_INVALIDARG;
    return arrive(*static_cast<const Crossing*>(crossing.get()), apartmentOfCaller(), riid, ppv);
}

std::shared_ptr<ApartmentExport> exportBehindProxy(IUnknown* identity) {
    ProxyTable& t = proxies();
    std::lock_guard lock(t.guard);
    const auto found = t.channels.find(identity);
    return found == t.channels.end() ? nullptr : found->second->target();
}

} // namespace tessaly::com::remoting
