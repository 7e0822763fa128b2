/*
 * Serves late-bound calls by trying the interface levels in the order given, so callers list the
 * most derived interface first.
 */
#include "dispatch_chain.h"

namespace tessaly::xml::com {

HRESULT idsOfNames(std::initializer_list<DispatchLevel> levels, LPOLESTR* names, UINT count, DISPID* ids) {
    HRESULT hr = DISP_E_UNKNOWNNAME;
    for (const DispatchLevel& l : levels) {
        hr = tessaly::dispatch::idsOfNames(l.info, names, count, ids);
        // Only an unknown name moves the search on; success or another failure ends it here.
        if (hr != DISP_E_UNKNOWNNAME) {
            return hr;
        }
    }
    return hr;
}

HRESULT invoke(std::initializer_list<DispatchLevel> levels, DISPID id, REFIID riid, LCID lcid, WORD flags,
               DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) {
    for (const DispatchLevel& l : levels) {
        // The flags take part in the match, so a level that knows the id but not this kind of call
        // is passed over.
        if (tessaly::dispatch::findMember(l.info, id, flags)) {
            return tessaly::dispatch::invoke(l.info, l.self, id, riid, lcid, flags, params, result, excepInfo,
                                             argErr);
        }
    }
    return DISP_E_MEMBERNOTFOUND;
}

} // namespace tessaly::xml::com
