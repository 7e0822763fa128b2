#include <cstring>
#include <map>
#include <mutex>

#include "com/remoting/marshaler.h"

namespace tessaly::com::remoting {
namespace {

struct IidLess {
    bool operator()(const IID& a, const IID& b) const { return std::memcmp(&a, &b, sizeof(IID)) < 0; }
};

struct Table {
    std::mutex guard;
    std::map<IID, InterfaceMarshaler, IidLess> entries;
};

Table& table() {
    static Table instance;
    return instance;
}

} // namespace

void registerMarshalers(const InterfaceMarshaler* marshalers, std::size_t count) {
    Table& t = table();
    std::lock_guard lock(t.guard);
    for (std::size_t i = 0; i < count; ++i)
        t.entries.emplace(marshalers[i].iid, marshalers[i]);
}

const InterfaceMarshaler* marshalerOf(REFIID iid) {
    Table& t = table();
    std::lock_guard lock(t.guard);
    const auto found = t.entries.find(iid);
    return found == t.entries.end() ? nullptr : &found->second;
}

} // namespace tessaly::com::remoting
