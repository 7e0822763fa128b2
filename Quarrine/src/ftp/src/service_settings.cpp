/*
 * Applies a service settings record to the server: the source fills it first, then the fields that
 * are present reach the matching setters, so an absent field leaves the server's current value
 * alone. A failed read returns before anything on the server changes.
 */
#include "ftp/service_settings.h"

#include <cctype>
#include <climits>

#include "ftp/server.h"

namespace tessaly::ftp {

int ParsePortText(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    long long v = 0;
    // Stopping once v passes INT_MAX keeps v far below the long long limit; "99999999999" ends as
    // INT_MAX. Text without digits gives 0, and "21x" gives 21.
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && v <= INT_MAX; ++i)
        v = v * 10 + (text[i] - '0');
    if (v > INT_MAX)
        v = INT_MAX;
    return static_cast<int>(negative ? -v : v);
}

HRESULT ReadFtpServiceNode(IFtpServiceSettingsSource& source, CQuarrine& server) {
    FtpServiceSettings s;
    if (const HRESULT hr = source.Read(s); FAILED(hr))
        return hr;
    if (s.port)
        server.SetPort(ParsePortText(*s.port));
    // Only the exact text "true" switches the flag on; "TRUE" or "1" switches it off.
    if (s.backwardCompatible)
        server.SetBackwardCompatible(*s.backwardCompatible == "true");
    if (s.keepOriginal)
        server.SetKeepOriginal(*s.keepOriginal == "true");
    if (s.users) {
        server.Users().ReplaceAll(std::move(*s.users));
        server.SetCheckPending(true);
    }
    auto list = [](const std::optional<std::vector<std::string>>& l) {
        // The parameter is a reference so that the pointer leads into s, which outlives the Load
        // calls.
        return l ? &*l : nullptr;
    };
    if (s.ipFilter)
        server.Security().Load(qvrFtpFilterType_ips, list(s.ipFilter->allowed), list(s.ipFilter->excluded));
    if (s.typeFilter)
        server.Security().Load(qvrFtpFilterType_exts, list(s.typeFilter->allowed),
                               list(s.typeFilter->excluded));
    return S_OK;
}

} // namespace tessaly::ftp
