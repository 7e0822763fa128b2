#include "apartmentexports.h"

#include <map>
#include <set>
#include <utility>
#include <vector>

namespace tessaly::com::remoting {

// The exports by apartment and object. When an apartment ends, its exports release their objects there,
// and so does the release of an export that came after the apartment stopped taking work.
struct ExportTable {
    using Key = std::pair<const Apartment*, IUnknown*>;

    std::mutex guard;
    std::map<Key, std::weak_ptr<ApartmentExport>> exports;
    std::set<ApartmentExport*> live; // from their making until their destruction
    // The objects of exports destroyed once their apartment had stopped taking work, before it ended.
    std::multimap<const Apartment*, IUnknown*> orphans;

    ExportTable() {
        onApartmentEnd([this](Apartment* ended) {
            cutWhere([&](const Key& key) { return key.first == ended; }, RPC_E_DISCONNECTED, ended);
        });
    }

    // Releases on the calling thread the objects of the exports that match, and the orphans of ended.
    template <class Match>
    void cutWhere(Match match, HRESULT why, const Apartment* ended = nullptr) {
        std::vector<IUnknown*> cut;
        {
            std::lock_guard lock(guard);
            std::erase_if(exports, [&](const auto& entry) { return match(entry.first); });
            for (ApartmentExport* exp : live)
                if (match(Key{exp->owner().get(), exp->identity()}))
                    if (IUnknown* object = exp->take(why))
                        cut.push_back(object);
            const auto [from, to] = orphans.equal_range(ended);
            for (auto it = from; it != to; ++it)
                cut.push_back(it->second);
            orphans.erase(from, to);
        }
        for (IUnknown* object : cut)
            object->Release();
    }
};

namespace {

// Lives as long as the process: exports may outlive the code that made them.
ExportTable& table() {
    static ExportTable* instance = new ExportTable;
    return *instance;
}

} // namespace

ApartmentExport::ApartmentExport(std::shared_ptr<Apartment> owner, IUnknown* identity)
    : owner_(std::move(owner)), key_(identity), object_(identity) {
    object_->AddRef();
}

ApartmentExport::~ApartmentExport() {
    ExportTable& t = table();
    IUnknown* object = nullptr;
    {
        std::lock_guard lock(t.guard);
        t.live.erase(this);
        // Unless another export of an object at the same place took the entry.
        const auto found = t.exports.find({owner_.get(), key_});
        if (found != t.exports.end() && found->second.expired())
            t.exports.erase(found);
        object = take(RPC_E_DISCONNECTED);
        // Under the table's guard, so that an apartment that no longer takes work finds it as it ends.
        if (object && owner_->singleThreaded() && !owner_->current()) {
            if (!owner_->queue([object] { object->Release(); }))
                t.orphans.emplace(owner_.get(), object);
            object = nullptr;
        }
    }
    if (object)
        object->Release();
}

CComPtr<IUnknown> ApartmentExport::object(HRESULT& why) const {
    std::lock_guard lock(m_);
    why = gone_;
    return CComPtr<IUnknown>(object_);
}

bool ApartmentExport::alive() const {
    std::lock_guard lock(m_);
    return object_ != nullptr;
}

IUnknown* ApartmentExport::take(HRESULT why) {
    std::lock_guard lock(m_);
    if (object_)
        gone_ = why;
    return std::exchange(object_, nullptr);
}

std::shared_ptr<ApartmentExport> exportInApartment(const std::shared_ptr<Apartment>& owner,
                                                   IUnknown* identity) {
    ExportTable& t = table();
    std::lock_guard lock(t.guard);
    std::weak_ptr<ApartmentExport>& entry = t.exports[{owner.get(), identity}];
    if (auto exp = entry.lock())
        return exp;
    auto made = std::make_shared<ApartmentExport>(owner, identity);
    t.live.insert(made.get());
    entry = made;
    return made;
}

void disconnectInApartments(IUnknown* identity) {
    table().cutWhere([&](const ExportTable::Key& key) { return key.second == identity; },
                     CO_E_OBJNOTCONNECTED);
}

} // namespace tessaly::com::remoting
