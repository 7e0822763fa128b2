#include <string_view>

#include "com/dispatch_invoke.h"

namespace tessaly::dispatch {
namespace {

char16_t lower(char16_t c) {
    return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

// Names in the metadata are ASCII; the caller's name matches when it differs only in ASCII letter case.
bool sameName(std::string_view ascii, const OLECHAR* name) {
    if (name == nullptr)
        return false;
    std::size_t i = 0;
    for (; i < ascii.size(); ++i) {
        if (name[i] == u'\0' || lower(name[i]) != lower(static_cast<char16_t>(ascii[i])))
            return false;
    }
    return name[i] == u'\0';
}

} // namespace

HRESULT idsOfNames(const InterfaceInfo& info, LPOLESTR* names, UINT count, DISPID* ids) {
    if (names == nullptr || ids == nullptr || count == 0)
        return E_INVALIDARG;
    for (UINT k = 0; k < count; ++k)
        ids[k] = DISPID_UNKNOWN;
    const MemberInfo* found = nullptr;
    for (const auto& m : info.members) {
        if (sameName(m.name, names[0])) {
            found = &m;
            break;
        }
    }
    if (found == nullptr)
        return DISP_E_UNKNOWNNAME;
    ids[0] = found->dispid;
    HRESULT hr = S_OK;
    for (UINT k = 1; k < count; ++k) {
        // A parameter of any member of that name: a property's get and put may name their indexes alike.
        for (const auto& m : info.members) {
            if (!sameName(m.name, names[0]))
                continue;
            for (std::size_t i = 0; i < m.params.size() && ids[k] == DISPID_UNKNOWN; ++i) {
                if (sameName(m.params[i].name, names[k]))
                    ids[k] = static_cast<DISPID>(i);
            }
        }
        if (ids[k] == DISPID_UNKNOWN)
            hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
}

} // namespace tessaly::dispatch
