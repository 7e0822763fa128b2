// IPersist and IPersistFile across processes: a document a local server opens from a file.
#include <iterator>

#include "com/persist.h"
#include "com/remoting/marshaler.h"

namespace tessaly::com::remoting {
namespace {

// Vtable positions counted from 0: IUnknown holds 0 to 2, IPersist adds GetClassID at 3 and
// IPersistFile the rest. Stub and proxy both use them.
constexpr WORD kGetClassID = 3;
constexpr WORD kIsDirty = 4;
constexpr WORD kLoad = 5;
constexpr WORD kSave = 6;
constexpr WORD kSaveCompleted = 7;
constexpr WORD kGetCurFile = 8;

// Unpacks a request, calls the real object and packs what it answers. object must be its
// IPersistFile pointer, as the cast does no query. A request of the wrong shape returns before the
// object is reached.
HRESULT persistStub(Codec& codec, IUnknown* object, WORD method, GVariant* in, Value& out) {
    auto* self = static_cast<IPersistFile*>(object);
    Tuple outs;
    HRESULT hr = S_OK;
    HRESULT result = S_OK;
    switch (method) {
    case kGetClassID: {
        if (!TupleReader(in, 0))
            return RPC_E_INVALID_DATA;
        CLSID clsid{};
        result = self->GetClassID(&clsid);
        if (SUCCEEDED(result))
            Wire<GUID>::put(codec, clsid, outs.add());
        break;
    }
    case kIsDirty:
        if (!TupleReader(in, 0))
            return RPC_E_INVALID_DATA;
        // The answer is the code itself, S_OK for changed and S_FALSE for unchanged, so the reply
        // has no fields.
        result = self->IsDirty();
        break;
    case kLoad:
    case kSave:
    case kSaveCompleted: {
        // Load and Save send a name and a number, SaveCompleted just the name. Field 1 may
        // therefore be read for the first two only.
        const TupleReader args(in, method == kSaveCompleted ? 1 : 2);
        if (!args)
            return RPC_E_INVALID_DATA;
        // Starts as null so that clearString gets a defined value even if reading the name fails.
        OLECHAR* name = nullptr;
        ULONG value = 0;
        if (FAILED(hr = getString(args.at(0), name)) ||
            (method != kSaveCompleted && FAILED(hr = Wire<ULONG>::get(codec, args.at(1), value)))) {
            clearString(name);
            return hr;
        }
        // The same number is the open mode for Load and the remember flag for Save, as the proxy's
        // methods sent it.
        result = method == kLoad   ? self->Load(name, value)
                 : method == kSave ? self->Save(name, static_cast<BOOL>(value))
                                   : self->SaveCompleted(name);
        clearString(name);
        break;
    }
    case kGetCurFile: {
        if (!TupleReader(in, 0))
            return RPC_E_INVALID_DATA;
        OLECHAR* name = nullptr;
        result = self->GetCurFile(&name);
        // S_FALSE counts as success as well: the object then has no current file and gives its
        // default prompt, which is sent like a name.
        if (SUCCEEDED(result)) {
            Codec lend = outs.lending(codec);
            putString(lend, name, outs.add());
        }
        // Finished while the lent name is still there.
        out = outs.finish();
        clearString(name);
        // Leaves the function here because outs is already finished, and the shared ending below
        // would finish it again.
        return result;
    }
    default:
        return RPC_S_PROCNUM_OUT_OF_RANGE;
    }
    out = outs.finish();
    return result;
}

class PersistFileProxy final : public IPersistFile, public InterfaceProxy {
public:
    using InterfaceProxy::InterfaceProxy;

    // Picks the IPersistFile base of the two, whose vtable callers expect.
    IUnknown* pointer() override { return static_cast<IPersistFile*>(this); }
    // Queries and counts go to the identity, so this proxy shares its lifetime with the object's
    // other proxies.
    HRESULT QueryInterface(REFIID riid, void** ppv) override { return identity_->QueryInterface(riid, ppv); }
    ULONG AddRef() override { return identity_->AddRef(); }
    ULONG Release() override { return identity_->Release(); }

    HRESULT GetClassID(CLSID* clsid) override {
        if (!clsid)
            return E_POINTER;
        *clsid = {};
        Value out;
        // The reply is read only after a success, since the stub adds the class id just in that
        // case. The caller's clsid is zeroed beforehand and stays so when the call fails.
        const HRESULT result = channel_.call(iid_, kGetClassID, Tuple().finish(), out);
        if (FAILED(result))
            return result;
        const TupleReader reply(out.get(), 1);
        if (!reply)
            return RPC_E_INVALID_DATA;
        const HRESULT hr = Wire<GUID>::get(channel_.codec(), reply.at(0), *clsid);
        return FAILED(hr) ? hr : result;
    }
    HRESULT IsDirty() override {
        Value out;
        // out is not looked at, because S_OK or S_FALSE is the whole answer and must be passed on
        // unchanged.
        return channel_.call(iid_, kIsDirty, Tuple().finish(), out);
    }
    HRESULT Load(LPCOLESTR fileName, DWORD mode) override { return named(kLoad, fileName, mode); }
    HRESULT Save(LPCOLESTR fileName, BOOL remember) override {
        return named(kSave, fileName, static_cast<ULONG>(remember));
    }
    // Has its own packing because the stub expects one field here and would refuse the two that
    // named sends.
    HRESULT SaveCompleted(LPCOLESTR fileName) override {
        Tuple in;
        Codec lend = in.lending(channel_.codec());
        putString(lend, fileName, in.add());
        Value out;
        return channel_.call(iid_, kSaveCompleted, in.finish(), out);
    }
    // On success the caller owns the returned string. The pointer is nulled first, so a failed
    // call leaves none behind.
    HRESULT GetCurFile(LPOLESTR* fileName) override {
        if (!fileName)
            return E_POINTER;
        *fileName = nullptr;
        Value out;
        const HRESULT result = channel_.call(iid_, kGetCurFile, Tuple().finish(), out);
        if (FAILED(result))
            return result;
        const TupleReader reply(out.get(), 1);
        if (!reply)
            return RPC_E_INVALID_DATA;
        const HRESULT hr = getString(reply.at(0), *fileName);
        return FAILED(hr) ? hr : result;
    }

private:
    // Shared by Load and Save, whose requests differ just in the method number. The file name is
    // borrowed, not copied, until in.finish() has run, so it must stay valid up to then.
    HRESULT named(WORD method, LPCOLESTR fileName, ULONG value) {
        Tuple in;
        Codec lend = in.lending(channel_.codec());
        putString(lend, fileName, in.add());
        Wire<ULONG>::put(lend, value, in.add());
        Value out;
        return channel_.call(iid_, method, in.finish(), out);
    }

    const IID iid_ = IID_IPersistFile;
};

std::unique_ptr<InterfaceProxy> makePersistFileProxy(IUnknown* identity, Channel& channel) {
    return std::make_unique<PersistFileProxy>(identity, channel);
}

const InterfaceMarshaler marshalers[] = {{IID_IPersistFile, &makePersistFileProxy, &persistStub}};
// Runs while the library loads, so loading it is enough to make the interface known to
// marshalerOf.
[[maybe_unused]] const bool registered = (registerMarshalers(marshalers, std::size(marshalers)), true);

} // namespace
} // namespace tessaly::com::remoting
