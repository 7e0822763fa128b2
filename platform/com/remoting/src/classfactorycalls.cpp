// IClassFactory across processes: how a client reaches the class objects of a local server.
#include <iterator>

#include "com/classfactory.h"
#include "com/remoting/marshaler.h"

namespace tessaly::com::remoting {
namespace {

// Methods are numbered by their place in the interface, where IUnknown takes 0 to 2.
constexpr WORD kCreateInstance = 3;
constexpr WORD kLockServer = 4;

// Runs one call on the real factory: reads the arguments, calls, and packs the results into out. A
// failure to read or pack is returned in place of the method's own result, and out then stays
// untouched.
HRESULT classFactoryStub(Codec& codec, IUnknown* object, WORD method, GVariant* in, Value& out) {
    auto* self = static_cast<IClassFactory*>(object);
    Tuple outs;
    if (method == kCreateInstance) {
        const TupleReader args(in, 1);
        GUID riid;
        HRESULT hr = args ? Wire<GUID>::get(codec, args.at(0), riid) : RPC_E_INVALID_DATA;
        if (FAILED(hr))
            return hr;
        IUnknown* created = nullptr;
        const HRESULT result = self->CreateInstance(nullptr, riid, reinterpret_cast<void**>(&created));
        // When CreateInstance fails, hr keeps its success from reading the IID, so the reply is an
        // empty tuple with the factory's own error.
        if (SUCCEEDED(result))
            hr = putInterface(codec, created, riid, outs.add());
        // The reference CreateInstance handed over belongs to this function, so it is released
        // whether or not packing succeeded.
        if (created)
            created->Release();
        if (FAILED(hr))
            return hr;
        out = outs.finish();
        return result;
    }
    if (method == kLockServer) {
        const TupleReader args(in, 1);
        // The type is checked first because g_variant_get_boolean accepts only a boolean.
        if (!args || !hasType(args.at(0), "b"))
            return RPC_E_INVALID_DATA;
        const HRESULT result = self->LockServer(g_variant_get_boolean(args.at(0)));
        out = outs.finish();
        return result;
    }
    return RPC_S_PROCNUM_OUT_OF_RANGE;
}

class ClassFactoryProxy final : public IClassFactory, public InterfaceProxy {
public:
    using InterfaceProxy::InterfaceProxy;

    IUnknown* pointer() override { return static_cast<IClassFactory*>(this); }
    // All three IUnknown methods go to the identity, so this interface shares its reference count
    // and its answers to QueryInterface.
    HRESULT QueryInterface(REFIID riid, void** ppv) override { return identity_->QueryInterface(riid, ppv); }
    ULONG AddRef() override { return identity_->AddRef(); }
    ULONG Release() override { return identity_->Release(); }

    // Objects of another process are never aggregated.
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        Tuple in;
        Wire<GUID>::put(channel_.codec(), riid, in.add());
        Value out;
        const HRESULT result = channel_.call(IID_IClassFactory, kCreateInstance, in.finish(), out);
        if (FAILED(result))
            return result;
        const TupleReader reply(out.get(), 1);
        if (!reply)
            return RPC_E_INVALID_DATA;
        const HRESULT hr = getInterface(channel_.codec(), reply.at(0), riid, ppv);
        // A failure to unpack the pointer wins; otherwise the server's success code is passed on,
        // even one other than S_OK.
        return FAILED(hr) ? hr : result;
    }
    HRESULT LockServer(BOOL lock) override {
        Tuple in;
        putPresence(lock != FALSE, in.add());
        Value out;
        return channel_.call(IID_IClassFactory, kLockServer, in.finish(), out);
    }
};

std::unique_ptr<InterfaceProxy> makeClassFactoryProxy(IUnknown* identity, Channel& channel) {
    return std::make_unique<ClassFactoryProxy>(identity, channel);
}

const InterfaceMarshaler marshalers[] = {{IID_IClassFactory, &makeClassFactoryProxy, &classFactoryStub}};
// Registers during static initialization; the comma expression only gives the constant a value. It
// must stay below marshalers, which it reads.
[[maybe_unused]] const bool registered = (registerMarshalers(marshalers, std::size(marshalers)), true);

} // namespace
} // namespace tessaly::com::remoting
