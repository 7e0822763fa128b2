// What generated proxies and stubs are built from: the channel a proxy calls through, the base of each
// interface proxy, tuples of call values, and the table of interfaces that can cross processes.
#pragma once

#include <glib.h>

#include <array>
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "com/remoting/value.h"
#include "com/remoting/wire.h"

namespace tessaly::com::remoting {

// The way to one object of another apartment or process, owned by the object's proxy. call carries one call:
// the interface, the method's slot and the tuple of in values; it answers the method's HRESULT (or why the
// call did not happen) and the tuple of out values. query answers whether the object has an interface.
class Channel {
public:
    Channel() = default;
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;
    virtual ~Channel() = default;

    virtual HRESULT call(REFIID iid, WORD method, Value in, Value& out) = 0;
    virtual HRESULT query(REFIID iid) = 0;
    virtual Codec& codec() = 0;
};

// One interface of a proxy. Its IUnknown is the proxy's identity, which owns it.
class InterfaceProxy {
public:
    InterfaceProxy(IUnknown* identity, Channel& channel) : identity_(identity), channel_(channel) {}
    InterfaceProxy(const InterfaceProxy&) = delete;
    InterfaceProxy& operator=(const InterfaceProxy&) = delete;
    virtual ~InterfaceProxy() = default;

    // The interface pointer this proxy hands out.
    virtual IUnknown* pointer() = 0;

protected:
    IUnknown* identity_;
    Channel& channel_;
};

using ProxyFactory = std::unique_ptr<InterfaceProxy> (*)(IUnknown* identity, Channel& channel);
// Runs method of the interface pointer object with the in values; the out values go to out.
using StubFunction = HRESULT (*)(Codec& codec, IUnknown* object, WORD method, GVariant* in, Value& out);

struct InterfaceMarshaler {
    IID iid;
    ProxyFactory proxy;
    StubFunction stub;
};

// Generated code registers its interfaces as its library loads.
void registerMarshalers(const InterfaceMarshaler* marshalers, std::size_t count);
// Null when no proxy and stub exist for iid.
const InterfaceMarshaler* marshalerOf(REFIID iid);

// The values of one call, the first few held in place (most calls carry no more).
class Values {
public:
    Value& add() {
        ++size_;
        return size_ <= kInPlace ? inPlace_[size_ - 1] : more_.emplace_back();
    }
    std::size_t size() const { return size_; }
    GVariant* at(std::size_t i) const { return (i < kInPlace ? inPlace_[i] : more_[i - kInPlace]).get(); }
    // A container of the values, made by make(children, count).
    template <class Make>
    GVariant* made(Make make) const {
        GVariant* inPlace[kInPlace];
        std::vector<GVariant*> all;
        GVariant** children = inPlace;
        if (size_ > kInPlace) {
            all.resize(size_);
            children = all.data();
        }
        for (std::size_t i = 0; i < size_; ++i)
            children[i] = at(i);
        return make(children, size_);
    }

private:
    static constexpr std::size_t kInPlace = 6;
    std::array<Value, kInPlace> inPlace_;
    std::vector<Value> more_;
    std::size_t size_ = 0;
};

// The values of one call being put together. What is put through lending(codec) may borrow the memory of
// what it was put from: finish then answers the tuple serialised into memory of its own, so the lent texts
// and arrays need to live only until finish; unless the codec's values are read within the call, when
// they need to live until the call returns.
class Tuple {
public:
    Value& add() { return items_.add(); }
    Codec lending(const Codec& codec) {
        Codec lends = codec;
        lends.lent = &lent_;
        withinCall_ = codec.withinCall;
        return lends;
    }
    Value finish() {
        Value tuple(items_.made(g_variant_new_tuple));
        if (!std::exchange(lent_, false) || withinCall_) {
            items_ = {};
            return tuple;
        }
        // Serialised into bytes of its own, which also keep the items (and what rides on their bytes, such as
        // object references) alive; what the lent values point at is not read again.
        return keeping(std::move(tuple), std::make_shared<Values>(std::exchange(items_, {})));
    }

private:
    Values items_;
    bool lent_ = false;
    bool withinCall_ = false;
};

// The values of one call as they arrived: a tuple of exactly count values, or nothing valid.
class TupleReader {
public:
    TupleReader(GVariant* tuple, std::size_t count) {
        if (!tuple || !g_variant_is_of_type(tuple, G_VARIANT_TYPE_TUPLE) ||
            g_variant_n_children(tuple) != count)
            return;
        for (std::size_t i = 0; i < count; ++i)
            items_.add() = Value(g_variant_get_child_value(tuple, i));
        valid_ = true;
    }
    explicit operator bool() const { return valid_; }
    GVariant* at(std::size_t i) const { return items_.at(i); }

private:
    Values items_;
    bool valid_ = false;
};

// Whether the caller of a [unique] out parameter wants its value.
inline HRESULT putPresence(bool present, Value& out) {
    out = Value(g_variant_new_boolean(present));
    return S_OK;
}

// Points target at storage when the caller wants the value, else leaves it null.
template <class T>
HRESULT getPresence(GVariant* v, T*& target, T* storage) {
    if (!hasType(v, "b"))
        return RPC_E_INVALID_DATA;
    target = g_variant_get_boolean(v) ? storage : nullptr;
    return S_OK;
}

// Runs its work when the scope ends: a stub frees what a call decoded and produced.
template <class Work>
class ScopeExit {
public:
    explicit ScopeExit(Work work) : work_(std::move(work)) {}
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;
    ~ScopeExit() { work_(); }

private:
    Work work_;
};

} // namespace tessaly::com::remoting
