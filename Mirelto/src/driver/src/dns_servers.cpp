// The copier's DNS servers and whether they resolve this PC's name to its address.
#include "com/comvariant.h"
#include "driver/copier_core.h"
#include "messaging/host_resolution.h"

namespace QVR {
namespace {

// Only 1 selects the primary server's cache; other numbers select the secondary's.
constexpr const char* ResolutionCache(int which) {
    return which == 1 ? "primary_dns_server_resolution" : "secondary_dns_server_resolution";
}

} // namespace

HRESULT CCopierCore::get_DNSPrimary(VARIANT_BOOL now, VARIANT* server, VARIANT_BOOL* canResolve) {
    return ReadDnsServer(1, now, server, canResolve);
}

HRESULT CCopierCore::get_DNSSecondary(VARIANT_BOOL now, VARIANT* server, VARIANT_BOOL* canResolve) {
    return ReadDnsServer(2, now, server, canResolve);
}

// Reads one server and whether it resolves this PC's name. The server variant is optional, but
// canResolve is required and is set to false before anything can fail.
HRESULT CCopierCore::ReadDnsServer(int which, VARIANT_BOOL now, VARIANT* server, VARIANT_BOOL* canResolve) {
    if (!canResolve)
        return E_POINTER;
    *canResolve = VARIANT_FALSE;
    return WithCopier([&](IXMLDOMNode*) {
        const bool fresh = now == VARIANT_TRUE;
        std::string text;
        // The pending case is reported and passes S_FALSE, which FAILED does not catch; callers
        // then see canResolve as false.
        if (GetDnsServerText(which, fresh, text) != 0)
            return ReportErrorRet(TLB_QVR_E_OUTSTANDING_ASYNC_OP, S_FALSE);
        if (server) {
            // Frees what the variant held, so a caller must pass an initialised one.
            tessaly::com::throwIfFailed(VariantClear(server));
            tessaly::com::throwIfFailed(CComBSTR(std::string_view(text)).CopyTo(server));
        }
        *canResolve = CheckHostResolution(fresh, text, ResolutionCache(which)) ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    });
}

// Combines both servers. The secondary is asked only if the primary does not resolve, and one that
// resolves is enough.
HRESULT CCopierCore::GetDnsAvailability(bool& hasDnsServer, bool& canResolve) {
    hasDnsServer = canResolve = false;
    CComVariant primary, secondary;
    VARIANT_BOOL primaryResolves = VARIANT_FALSE, secondaryResolves = VARIANT_FALSE;
    // The legacy driver's DNS servers are asked afresh whenever addressing needs them.
    HRESULT hr = get_DNSPrimary(m_clsidDriver == CLSID_CprCgr ? VARIANT_TRUE : VARIANT_FALSE, &primary,
                                &primaryResolves);
    if (FAILED(hr))
        return hr;
    if (primaryResolves != VARIANT_TRUE) {
        hr = get_DNSSecondary(VARIANT_FALSE, &secondary, &secondaryResolves);
        if (FAILED(hr))
            return hr;
    }
    // A variant that was not filled is VT_EMPTY and so counts as no server.
    const auto named = [](const CComVariant& text) {
        return text.vt == VT_BSTR && SysStringLen(text.bstrVal) > 0;
    };
    hasDnsServer = named(primary) || named(secondary);
    canResolve = primaryResolves == VARIANT_TRUE || secondaryResolves == VARIANT_TRUE;
    return S_OK;
}

// Answers from the cached child when allowed, otherwise queries the server and stores the outcome.
bool CCopierCore::CheckHostResolution(bool now, const std::string& server, std::string_view cacheName) {
    const CComPtr<IXMLDOMNode> copier = CopierElement();
    if (!copier)
        return false;
    const std::string cached = ReadChildText(copier, cacheName);
    // A cached "false" is returned too, without a new query; only now set to true, or an empty
    // cache, leads to one.
    if (!now && !cached.empty())
        return cached == "true";
    bool resolves = false;
    HostIdentity identity;
    // With no server or no host identity nothing is asked, and the false result is cached below.
    if (!server.empty() && ReadHostIdentity(identity, u"ftp")) {
        std::string answer;
        // The domain-qualified name is preferred; the bare host name serves only when that is
        // empty.
        resolves = ResolveHostByDnsServer(
            identity.hostip, server,
            identity.hostdomainname.empty() ? identity.hostname : identity.hostdomainname, answer);
    }
    SetChildText(copier, cacheName, resolves ? "true" : "false", false);
    return resolves;
}

} // namespace QVR
