/*
 * Carries IDispatch calls between processes. The dispatch functions near the end pack a call's
 * arguments into a tuple, send it through a Channel and unpack the reply; dispatchStub does the
 * reverse beside the real object, and DispatchProxy gives callers an IDispatch that forwards to
 * those functions. Both ends must keep the same method numbers and the same count, order and types
 * of tuple fields, because each checks the shape before reading it. The method's own HRESULT
 * travels beside the tuple, not inside it.
 */
#include "com/remoting/dispatchcalls.h"

#include <iterator>
#include <utility>
#include <vector>

namespace tessaly::com::remoting {
namespace {

// These are vtable positions counted from 0, with IUnknown holding 0 to 2. Position 4,
// GetTypeInfo, has no constant because it is answered without a call.
constexpr WORD kGetTypeInfoCount = 3;
constexpr WORD kGetIDsOfNames = 5;
constexpr WORD kInvoke = 6;

// A GVariant tuple type: q is the 16-bit wCode, then come the three strings, u is dwHelpContext
// and i is scode. putException and getException must keep this order.
std::string exceptionSignature() {
    return "(q" + Wire<BSTR>::signature() + Wire<BSTR>::signature() + Wire<BSTR>::signature() + "ui)";
}

// pfnDeferredFillIn does not travel, since a function pointer means nothing in another process.
// The stub therefore runs it before calling this.
HRESULT putException(Codec& codec, const EXCEPINFO& info, Value& out) {
    Tuple fields;
    Wire<USHORT>::put(codec, info.wCode, fields.add());
    Wire<BSTR>::put(codec, info.bstrSource, fields.add());
    Wire<BSTR>::put(codec, info.bstrDescription, fields.add());
    Wire<BSTR>::put(codec, info.bstrHelpFile, fields.add());
    Wire<ULONG>::put(codec, info.dwHelpContext, fields.add());
    Wire<LONG>::put(codec, info.scode, fields.add());
    out = fields.finish();
    return S_OK;
}

// Zeroing after the frees makes a second call harmless, because SysFreeString accepts null.
void clearException(EXCEPINFO& info) {
    SysFreeString(info.bstrSource);
    SysFreeString(info.bstrDescription);
    SysFreeString(info.bstrHelpFile);
    info = {};
}

// Zeroing info first lets a failure halfway free just the strings already read, as the rest are
// still null. On failure the caller gets an empty info that needs no freeing.
HRESULT getException(Codec& codec, GVariant* v, EXCEPINFO& info) {
    info = {};
    // The signature fixes all six fields and their types, so the reader made next needs no check
    // of its own.
    if (!hasType(v, exceptionSignature()))
        return RPC_E_INVALID_DATA;
    const TupleReader fields(v, 6);
    HRESULT hr = S_OK;
    if (FAILED(hr = Wire<USHORT>::get(codec, fields.at(0), info.wCode)) ||
        FAILED(hr = Wire<BSTR>::get(codec, fields.at(1), info.bstrSource)) ||
        FAILED(hr = Wire<BSTR>::get(codec, fields.at(2), info.bstrDescription)) ||
        FAILED(hr = Wire<BSTR>::get(codec, fields.at(3), info.bstrHelpFile)) ||
        FAILED(hr = Wire<ULONG>::get(codec, fields.at(4), info.dwHelpContext)) ||
        FAILED(hr = Wire<LONG>::get(codec, fields.at(5), info.scode)))
        clearException(info);
    return hr;
}

// Null names are accepted when count is 0. The element type is given to the builder up front, so
// an empty array still has the type that Names::read checks for.
HRESULT putNames(Codec& codec, LPOLESTR* names, UINT count, Value& out) {
    if (!names && count)
        return E_POINTER;
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE(("a" + stringSignature()).c_str()));
    for (UINT i = 0; i < count; ++i) {
        Value name;
        putString(codec, static_cast<const OLECHAR*>(names[i]), name);
        g_variant_builder_add_value(&builder, name.get());
    }
    out = Value(g_variant_builder_end(&builder));
    return S_OK;
}

// The names of a call, in task memory each.
class Names {
public:
    Names() = default;
    // A copy would free the same names a second time.
    Names(const Names&) = delete;
    Names& operator=(const Names&) = delete;
    ~Names() {
        for (OLECHAR* name : names_)
            CoTaskMemFree(name);
    }
    // May fail partway: the names already taken stay in names_ and the destructor frees them, so
    // the caller can simply return.
    HRESULT read(GVariant* v) {
        if (!hasType(v, "a" + stringSignature()))
            return RPC_E_INVALID_DATA;
        const std::size_t count = g_variant_n_children(v);
        for (std::size_t i = 0; i < count; ++i) {
            const Value item(g_variant_get_child_value(v, i));
            OLECHAR* name = nullptr;
            const HRESULT hr = getString(item.get(), name);
            if (FAILED(hr))
                return hr;
            // A missing name is refused here, so the object is never handed a null entry in the
            // array.
            if (!name)
                return RPC_E_INVALID_DATA;
            names_.push_back(name);
        }
        return S_OK;
    }
    LPOLESTR* data() { return names_.data(); }
    UINT size() const { return static_cast<UINT>(names_.size()); }

private:
    std::vector<OLECHAR*> names_;
};

// Runs one request on the real object. object must be its IDispatch pointer, as the cast does no
// query. A malformed request returns before the object is called and leaves out untouched;
// otherwise the return value is the object's own HRESULT, unless an answer of Invoke cannot be
// packed.
HRESULT dispatchStub(Codec& codec, IUnknown* object, WORD method, GVariant* in, Value& out) {
    auto* self = static_cast<IDispatch*>(object);
    Tuple outs;
    switch (method) {
    case kGetTypeInfoCount: {
        if (!TupleReader(in, 0))
            return RPC_E_INVALID_DATA;
        UINT count = 0;
        const HRESULT result = self->GetTypeInfoCount(&count);
        // A failed call answers with an empty tuple, which dispatchGetTypeInfoCount does not read
        // because it returns on the failure first.
        if (SUCCEEDED(result))
            Wire<UINT>::put(codec, count, outs.add());
        out = outs.finish();
        return result;
    }
    case kGetIDsOfNames: {
        const TupleReader args(in, 3);
        if (!args)
            return RPC_E_INVALID_DATA;
        GUID riid;
        LCID lcid = 0;
        Names names;
        HRESULT hr = S_OK;
        // The chain stops at the first failure and hr keeps its code. Names already read are freed
        // by the destructor of names.
        if (FAILED(hr = Wire<GUID>::get(codec, args.at(0), riid)) || FAILED(hr = names.read(args.at(1))) ||
            FAILED(hr = Wire<ULONG>::get(codec, args.at(2), lcid)))
            return hr;
        // -1 is DISPID_UNKNOWN, so an id the object leaves unwritten reads as unknown and not as
        // member 0, which is the default member.
        std::vector<DISPID> ids(names.size(), -1);
        const HRESULT result = self->GetIDsOfNames(riid, names.data(), names.size(), lcid, ids.data());
        // Unknown names still answer the ids of the known ones.
        if (SUCCEEDED(result) || result == DISP_E_UNKNOWNNAME)
            putArray<LONG>(codec, ids.data(), ids.size(), outs.add());
        out = outs.finish();
        return result;
    }
    case kInvoke: {
        // The ten fields are id, riid, lcid, flags, the arguments, the ids of the named ones, the
        // by-reference types, and three booleans telling which of result, exception and argument
        // position the caller asked for. dispatchInvoke adds them in this order.
        const TupleReader args(in, 10);
        if (!args)
            return RPC_E_INVALID_DATA;
        DISPID id = 0;
        GUID riid;
        LCID lcid = 0;
        WORD flags = 0;
        DISPPARAMS params{};
        std::size_t argCount = 0, namedCount = 0, refCount = 0;
        USHORT* refs = nullptr; // per argument: the type it refers to, or 0 when it is passed by value
        std::vector<VARIANT> referred;
        bool wantResult = false, wantException = false, wantArgErr = false;
        // Declared after everything it captures, so it runs first on each return, while referred
        // and the arrays still exist. Marking a by-reference argument VT_EMPTY keeps freeArray
        // away from a value that is cleared through referred.
        const ScopeExit cleanup([&] {
            // Arguments by reference point into referred, which owns their values once they were moved there
            // (it is sized just before): until then the arguments own them.
            for (std::size_t i = 0; i < referred.size(); ++i)
                if (refs[i])
                    params.rgvarg[i].vt = VT_EMPTY;
            freeArray(params.rgvarg, argCount);
            freeArray(params.rgdispidNamedArgs, namedCount);
            freeArray(refs, refCount);
            for (VARIANT& value : referred)
                VariantClear(&value);
        });
        HRESULT hr = S_OK;
        if (FAILED(hr = Wire<LONG>::get(codec, args.at(0), id)) ||
            FAILED(hr = Wire<GUID>::get(codec, args.at(1), riid)) ||
            FAILED(hr = Wire<ULONG>::get(codec, args.at(2), lcid)) ||
            FAILED(hr = Wire<USHORT>::get(codec, args.at(3), flags)) ||
            FAILED(hr = getArray<VARIANT>(codec, args.at(4), params.rgvarg, argCount)) ||
            FAILED(hr = getArray<LONG>(codec, args.at(5), params.rgdispidNamedArgs, namedCount)) ||
            FAILED(hr = getArray<USHORT>(codec, args.at(6), refs, refCount)))
            return hr;
        // g_variant_get_boolean may only be used on a boolean, so the type is checked before the
        // three reads.
        for (std::size_t i = 7; i < 10; ++i)
            if (!hasType(args.at(i), "b"))
                return RPC_E_INVALID_DATA;
        wantResult = g_variant_get_boolean(args.at(7));
        wantException = g_variant_get_boolean(args.at(8));
        wantArgErr = g_variant_get_boolean(args.at(9));
        // The loops below index refs by argument, so the lengths must be equal: 3 arguments need
        // exactly 3 entries in refs and may have at most 3 named ids.
        if (namedCount > argCount || refCount != argCount)
            return RPC_E_INVALID_DATA;
        // Arguments passed by reference refer to the values that came, which go back when the call ends.
        referred.resize(argCount);
        // Moving instead of copying leaves one owner for each value. With refs {0, VT_I4},
        // argument 0 stays where it is, while argument 1 moves to referred[1] and its slot becomes
        // VT_EMPTY, ready to be made a reference by the next loop. referred must not grow after
        // that loop, or the references would point at freed storage.
        for (std::size_t i = 0; i < argCount; ++i)
            if (refs[i])
                referred[i] = std::exchange(params.rgvarg[i], VARIANT{});
        for (std::size_t i = 0; i < argCount; ++i)
            if (refs[i] && FAILED(referTo(referred[i], refs[i], params.rgvarg[i])))
                return RPC_E_INVALID_DATA;
        params.cArgs = static_cast<UINT>(argCount);
        params.cNamedArgs = static_cast<UINT>(namedCount);
        VARIANT result{};
        EXCEPINFO exception{};
        UINT argErr = 0;
        // A pointer the caller left out is null here too, so the object can tell that the answer
        // is not wanted.
        const HRESULT invoked =
            self->Invoke(id, riid, lcid, flags, &params, wantResult ? &result : nullptr,
                         wantException ? &exception : nullptr, wantArgErr ? &argErr : nullptr);
        // The object may put off filling in the texts until they are needed, which is now, as they
        // are about to be packed. The pointer is cleared before the call, so the fill-in runs
        // once.
        if (exception.pfnDeferredFillIn)
            std::exchange(exception.pfnDeferredFillIn, nullptr)(&exception);
        // The texts of the answer are lent to it until it is finished.
        Codec lend = outs.lending(codec);
        // The four answers are packed even when Invoke failed, because the exception and the
        // argument position matter mostly then. Their order is result, exception, position,
        // by-reference values. If one of the variants cannot be packed, out is left unset.
        hr = Wire<VARIANT>::put(lend, result, outs.add());
        if (SUCCEEDED(hr))
            putException(lend, exception, outs.add());
        Wire<UINT>::put(lend, argErr, outs.add());
        if (SUCCEEDED(hr))
            hr = putArray<VARIANT>(lend, referred.data(), referred.size(), outs.add());
        if (SUCCEEDED(hr))
            out = outs.finish();
        // These wait until finish has run, since the tuple borrows their texts until then.
        VariantClear(&result);
        clearException(exception);
        // A failure to pack the answer outranks the object's own result, because the caller would
        // have no complete reply to read.
        return FAILED(hr) ? hr : invoked;
    }
    default:
        return RPC_S_PROCNUM_OUT_OF_RANGE;
    }
}

// A plain IDispatch of another process.
class DispatchProxy final : public IDispatch, public InterfaceProxy {
public:
    using InterfaceProxy::InterfaceProxy;

    // The class has two bases, so the cast picks the one whose vtable callers expect.
    IUnknown* pointer() override { return static_cast<IDispatch*>(this); }
    // The proxy keeps no count of its own. Sending these three calls to the identity makes all
    // interfaces of one remote object share a lifetime and answer queries alike.
    HRESULT QueryInterface(REFIID riid, void** ppv) override { return identity_->QueryInterface(riid, ppv); }
    ULONG AddRef() override { return identity_->AddRef(); }
    ULONG Release() override { return identity_->Release(); }

    HRESULT GetTypeInfoCount(UINT* count) override {
        return dispatchGetTypeInfoCount(channel_, IID_IDispatch, count);
    }
    HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override {
        return dispatchGetTypeInfo(index, lcid, info);
    }
    HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override {
        return dispatchGetIDsOfNames(channel_, IID_IDispatch, riid, names, count, lcid, ids);
    }
    HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* excepInfo, UINT* argErr) override {
        return dispatchInvoke(channel_, IID_IDispatch, id, riid, lcid, flags, params, result, excepInfo,
                              argErr);
    }
};

std::unique_ptr<InterfaceProxy> makeDispatchProxy(IUnknown* identity, Channel& channel) {
    return std::make_unique<DispatchProxy>(identity, channel);
}

const InterfaceMarshaler marshalers[] = {{IID_IDispatch, &makeDispatchProxy, &dispatchStub}};
// The initializer runs while the library loads, which is what enters the table. The comma
// expression supplies the value true, as the call's own result is not used.
[[maybe_unused]] const bool registered = (registerMarshalers(marshalers, std::size(marshalers)), true);

} // namespace

// Pairs the given interface id with the same proxy and stub as IDispatch, for interfaces that are
// called through Invoke alone.
InterfaceMarshaler eventInterfaceMarshaler(REFIID diid) {
    return {diid, &makeDispatchProxy, &dispatchStub};
}

// The count is 0 whenever the channel reports a failure. On success the remote code is handed back
// as it came, so a success code other than S_OK survives.
HRESULT dispatchGetTypeInfoCount(Channel& channel, REFIID iid, UINT* count) {
    if (!count)
        return E_POINTER;
    *count = 0;
    Value out;
    const HRESULT result = channel.call(iid, kGetTypeInfoCount, Tuple().finish(), out);
    if (FAILED(result))
        return result;
    const TupleReader reply(out.get(), 1);
    if (!reply)
        return RPC_E_INVALID_DATA;
    const HRESULT hr = Wire<UINT>::get(channel.codec(), reply.at(0), *count);
    return FAILED(hr) ? hr : result;
}

// Nothing is sent. The pointer is still nulled, so a caller that ignores the code does not use a
// stale one.
HRESULT dispatchGetTypeInfo(UINT, LCID, ITypeInfo** info) {
    if (info)
        *info = nullptr;
    return E_NOTIMPL;
}

// ids must have room for count entries, and null is accepted just for a count of 0.
HRESULT dispatchGetIDsOfNames(Channel& channel, REFIID iid, REFIID riid, LPOLESTR* names, UINT count,
                              LCID lcid, DISPID* ids) {
    if (!ids && count)
        return E_POINTER;
    Codec& codec = channel.codec();
    Tuple in;
    HRESULT hr = S_OK;
    Wire<GUID>::put(codec, riid, in.add());
    // Names packed through this codec are borrowed, not copied, so the caller's strings must stay
    // unchanged until in.finish().
    Codec lend = in.lending(codec);
    if (FAILED(hr = putNames(lend, names, count, in.add())))
        return hr;
    Wire<ULONG>::put(codec, lcid, in.add());
    Value out;
    const HRESULT result = channel.call(iid, kGetIDsOfNames, in.finish(), out);
    // This failure code still carries ids. If the second of two names is unknown, the reply holds
    // the first id and the value left for the second, and the code itself is returned after both
    // are stored.
    if (FAILED(result) && result != DISP_E_UNKNOWNNAME)
        return result;
    const TupleReader reply(out.get(), 1);
    if (!reply)
        return RPC_E_INVALID_DATA;
    if (FAILED(hr = getArrayInto<LONG>(codec, reply.at(0), ids, count)))
        return hr;
    return result;
}

// Sends one Invoke and spreads the reply over the caller's pointers. By-reference arguments go out
// as plain values with their type noted in refs, and the values that come back are written through
// the original references. result and excepInfo are emptied once params is known to exist, so
// later failures leave no stale content in them.
HRESULT dispatchInvoke(Channel& channel, REFIID iid, DISPID id, REFIID riid, LCID lcid, WORD flags,
                       DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) {
    if (!params)
        return E_INVALIDARG;
    if (result)
        VariantInit(result);
    if (excepInfo)
        *excepInfo = {};
    Codec& codec = channel.codec();
    Tuple in;
    // The arguments' texts are lent to the call's values until they are finished.
    Codec lend = in.lending(codec);
    HRESULT hr = S_OK;
    Wire<LONG>::put(lend, id, in.add());
    Wire<GUID>::put(lend, riid, in.add());
    Wire<ULONG>::put(lend, lcid, in.add());
    Wire<USHORT>::put(lend, flags, in.add());
    if (!params->rgvarg && params->cArgs)
        return E_INVALIDARG;
    // An argument passed by reference travels as the value it refers to; what comes back is stored there.
    std::vector<VARIANT> values(params->cArgs);
    std::vector<USHORT> refs(params->cArgs, 0);
    // Just the entries marked in refs are copies owned here. The others are bitwise copies of the
    // caller's variants, and clearing them would free the caller's strings and objects.
    const ScopeExit cleanup([&] {
        for (std::size_t i = 0; i < refs.size(); ++i)
            if (refs[i])
                VariantClear(&values[i]);
    });
    for (UINT i = 0; i < params->cArgs; ++i) {
        const VARIANT& arg = params->rgvarg[i];
        if (!(arg.vt & VT_BYREF)) {
            values[i] = arg;
            continue;
        }
        if (!arg.byref)
            return E_INVALIDARG;
        // Copies the value behind the reference, so values[i] owns its content and has no
        // VT_BYREF.
        if (FAILED(hr = VariantCopyInd(&values[i], &arg)))
            return hr;
        // Set after the copy succeeded, so cleanup skips an entry that failed. VT_BYREF|VT_I4 is
        // 0x4003 and leaves 3. The type comes from arg and not from the copy, because for
        // VT_BYREF|VT_VARIANT the copy has the inner value's type, while the stub needs to know
        // that a VARIANT was referred to.
        refs[i] = arg.vt & ~VT_BYREF;
    }
    if (FAILED(hr = putArray<VARIANT>(lend, values.data(), values.size(), in.add())) ||
        FAILED(hr = putArray<LONG>(lend, params->rgdispidNamedArgs, params->cNamedArgs, in.add())))
        return hr;
    putArray<USHORT>(lend, refs.data(), refs.size(), in.add());
    // The pointers themselves mean nothing over there, so just their presence is sent.
    putPresence(result != nullptr, in.add());
    putPresence(excepInfo != nullptr, in.add());
    putPresence(argErr != nullptr, in.add());
    Value out;
    const HRESULT invoked = channel.call(iid, kInvoke, in.finish(), out);
    // The reply is examined before the failure code, because a failed Invoke may still bring an
    // exception. A failure without these four fields is returned as it is.
    const TupleReader reply(out.get(), 4);
    if (!reply)
        return FAILED(invoked) ? invoked : RPC_E_INVALID_DATA;
    VARIANT* back = nullptr;
    std::size_t backCount = 0;
    // Field 3 is read first, while there is no result or exception yet that would need freeing if
    // it fails.
    if (FAILED(hr = getArray<VARIANT>(codec, reply.at(3), back, backCount)))
        return hr;
    const ScopeExit freeBack([&] { freeArray(back, backCount); });
    // back is indexed by argument below, so a reply of another length cannot be used.
    if (backCount != params->cArgs)
        return RPC_E_INVALID_DATA;
    // Values for by-value arguments come back too, but they are ignored and freed by freeBack.
    for (UINT i = 0; i < params->cArgs; ++i)
        if (refs[i] && FAILED(hr = storeThrough(params->rgvarg[i], back[i])))
            return hr;
    VARIANT value{};
    EXCEPINFO exception{};
    UINT position = 0;
    if (FAILED(hr = Wire<VARIANT>::get(codec, reply.at(0), value)))
        return hr;
    if (FAILED(hr = getException(codec, reply.at(1), exception)) ||
        FAILED(hr = Wire<UINT>::get(codec, reply.at(2), position))) {
        VariantClear(&value);
        return hr;
    }
    // The plain assignment hands the content over to the caller, who must clear it. Without a
    // taker it is cleared here, and the same goes for the exception.
    if (result)
        *result = value;
    else
        VariantClear(&value);
    if (excepInfo)
        *excepInfo = exception;
    else
        clearException(exception);
    if (argErr)
        *argErr = position;
    return invoked;
}

} // namespace tessaly::com::remoting
