#include "apartmentexports.h"

#include <map>
#include <utility>
#include <vector>

namespace tessaly::com::remoting {

// The exports by apartment and object. When an apartment ends, its exports release their objects there.
struct ExportTable {
    using Key = std::pair<const Apartment*, IUnknown*>;

    std::mutex guard;
    std::map<Key, std::weak_ptr<ApartmentExport>> exports;

    ExportTable() {
        onApartmentEnd([this](Apartment* ended) {
            cutWhere([&](const Key& key) { return key.first == ended; }, RPC_E_DISCONNECTED);
        });
    }

    template <class Match>
    void cutWhere(Match match, HRESULT why) {
        std::vector<std::shared_ptr<ApartmentExport>> cut;
        {
            std::lock_guard lock(guard);
            for (auto it = exports.begin(); it != exports.end();) {
                if (!match(it->first)) {
                    ++it;
                    continue;
                }
                if (auto exp = it->second.lock())
                    cut.push_back(std::move(exp));
                it = exports.erase(it);
            }
        }
        for (const auto& exp : cut)
            exp->cut(why);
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
    {
        std::lock_guard lock(t.guard);
        // Unless another export of an object at the same place took the entry.
        const auto found = t.exports.find({owner_.get(), key_});
        if (found != t.exports.end() && found->second.expired())
            t.exports.erase(found);
    }
    IUnknown* object = nullptr;
    {
        std::lock_guard lock(m_);
        object = std::exchange(object_, nullptr);
    }
    if (object)
        owner_->post([object] { object->Release(); });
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

void ApartmentExport::cut(HRESULT why) {
    IUnknown* object = nullptr;
    {
        std::lock_guard lock(m_);
        object = std::exchange(object_, nullptr);
        gone_ = why;
    }
    if (object)
        object->Release();
}

std::shared_ptr<ApartmentExport> exportInApartment(const std::shared_ptr<Apartment>& owner,
                                                   IUnknown* identity) {
    ExportTable& t = table();
    std::lock_guard lock(t.guard);
    std::weak_ptr<ApartmentExport>& entry = t.exports[{owner.get(), identity}];
    if (auto exp = entry.lock())
        return exp;
    auto made = std::make_shared<ApartmentExport>(owner, identity);
    entry = made;
    return made;
}

void disconnectInApartments(IUnknown* identity) {
    table().cutWhere([&](const ExportTable::Key& key) { return key.second == identity; },
                     CO_E_OBJNOTCONNECTED);
}

} // namespace tessaly::com::remoting
