// Calls without a bus: an object table that hands exported objects back as they are, and a channel that
// sends each call, serialized to bytes and read back, straight to the stub of its object.
#pragma once

#include <map>
#include <string>
#include <utility>

#include "com/comptr.h"
#include "com/remoting/marshaler.h"
#include "com/remoting/objectref.h"

namespace tessaly::com::remoting::loopback {

// v as it arrives on the other side: serialized and read back from the bytes.
inline Value overTheWire(const Value& v) {
    GBytes* bytes = g_variant_get_data_as_bytes(v.get());
    Value read(g_variant_new_from_bytes(g_variant_get_type(v.get()), bytes, FALSE));
    g_bytes_unref(bytes);
    return read;
}

// The serialized bytes of v.
inline std::string bytesOf(const Value& v) {
    return std::string(static_cast<const char*>(g_variant_get_data(v.get())), g_variant_get_size(v.get()));
}

// What put puts, as a tuple of one value finished from a lending codec (whether it lent comes in lent) and
// from a plain one.
template <class Put>
std::pair<Value, Value> lentAndCopied(Codec& codec, Put put, bool& lent) {
    Tuple lending, copying;
    Codec lends = lending.lending(codec);
    Codec counts = codec;
    counts.lent = &lent;
    lent = false;
    Value probe;
    put(counts, probe);
    put(lends, lending.add());
    put(codec, copying.add());
    return {lending.finish(), copying.finish()};
}

class LoopbackTable final : public ObjectTable {
public:
    HRESULT exportObject(IUnknown* object, REFIID riid, const std::string&, ObjectRef& ref) override {
        CComPtr<IUnknown> identity;
        object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity));
        ref = ObjectRef{":1.0", "/object/" + std::to_string(objects_.size() + 1), riid};
        objects_.emplace(ref.path, identity);
        return S_OK;
    }
    HRESULT importObject(const ObjectRef& ref, REFIID riid, void** ppv) override {
        const auto found = objects_.find(ref.path);
        if (found == objects_.end())
            return RPC_E_DISCONNECTED;
        return found->second->QueryInterface(riid, ppv);
    }

private:
    std::map<std::string, CComPtr<IUnknown>> objects_;
};

class LoopbackChannel final : public Channel {
public:
    explicit LoopbackChannel(IUnknown* target) : target_(target) {}

    HRESULT call(REFIID iid, WORD method, Value in, Value& out) override {
        const InterfaceMarshaler* marshaler = marshalerOf(iid);
        if (!marshaler)
            return E_NOINTERFACE;
        CComPtr<IUnknown> itf;
        HRESULT hr = target_->QueryInterface(iid, reinterpret_cast<void**>(&itf));
        if (FAILED(hr))
            return hr;
        Value reply;
        hr = marshaler->stub(codec_, itf, method, overTheWire(in).get(), reply);
        if (reply)
            out = overTheWire(reply);
        ++calls;
        return hr;
    }
    HRESULT query(REFIID iid) override {
        CComPtr<IUnknown> itf;
        return target_->QueryInterface(iid, reinterpret_cast<void**>(&itf));
    }
    Codec& codec() override { return codec_; }

    int calls = 0;

private:
    CComPtr<IUnknown> target_;
    LoopbackTable table_;
    Codec codec_{&table_, {}};
};

} // namespace tessaly::com::remoting::loopback
