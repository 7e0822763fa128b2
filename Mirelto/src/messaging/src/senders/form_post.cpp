/*
 * Helpers for posting forms over HTTP: they build the request headers, read a number from a
 * setting, rewrite URLs and recognise certificate errors. They keep no state. The URL functions
 * find the host part through authorityOf and copy the rest unchanged.
 */
#include "form_post.h"

#include <algorithm>
#include <cctype>
#include <limits>

#include "com/bstr.h"
#include "com/hresult.h"
#include "net/http_errors.h"

namespace QVR::detail {

namespace {

bool startsWithNoCase(std::u16string_view text, std::u16string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char16_t a, char16_t b) {
               const auto lower = [](char16_t c) {
                   // Folds ASCII letters only, independent of the locale.
                   return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c;
               };
               return lower(a) == lower(b);
           });
}

// Where the authority of an absolute URL begins and ends.
std::pair<std::size_t, std::size_t> authorityOf(std::u16string_view url) {
    const auto scheme = url.find(u"://");
    const std::size_t begin = scheme == std::u16string_view::npos ? 0 : scheme + 3;
    const std::size_t end = std::min(url.find_first_of(u"/?#", begin), url.size());
    return {begin, end};
}

} // namespace

std::vector<std::pair<std::string, std::string>> FormPostHeaders(const CMFPMsgBatch* batch) {
    std::vector<std::pair<std::string, std::string>> lines{
        {"Cache-Control", "no-cache"},
        {"Connection", "Keep-Alive"},
        {"charset", "UTF-8"},
        {"Content-Type", "application/x-www-form-urlencoded"}};
    // The batch's headers are appended, not merged: a name that is already listed appears twice.
    if (batch != nullptr)
        for (const auto& [name, value] : batch->GetPostingHeaders())
            lines.emplace_back(tessaly::com::toUtf8(name), tessaly::com::toUtf8(value));
    return lines;
}

// Reads leading blanks, a sign and digits, and stops at the first other character: " -12ab" gives
// -12, and a text without digits gives 0.
LONG SettingStatus(const std::optional<std::string>& value) {
    if (!value)
        return 0;
    std::string_view text(*value);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    long long number = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            break;
        // Capped at each digit, so a long number cannot overflow. The cap lies above the LONG
        // range, so 99999999999 still ends as 2147483647 after the clamp.
        number = std::min<long long>(number * 10 + (c - '0'), 1LL << 32);
    }
    number = negative ? -number : number;
    return static_cast<LONG>(
        std::clamp<long long>(number, std::numeric_limits<LONG>::min(), std::numeric_limits<LONG>::max()));
}

bool IsHttpsUrl(std::u16string_view url) {
    return startsWithNoCase(url, u"https://");
}

bool IsHttpUrl(std::u16string_view url) {
    return startsWithNoCase(url, u"http://");
}

std::u16string PlainHttpUrl(std::u16string_view url) {
    const auto [begin, end] = authorityOf(url);
    std::u16string_view authority = url.substr(begin, end - begin);
    const auto close = authority.find(u']');
    // In a bracketed IPv6 host the search starts at the closing bracket, as the colons before it
    // belong to the address.
    const auto colon = authority.find(u':', close == std::u16string_view::npos ? 0 : close);
    if (colon != std::u16string_view::npos)
        authority = authority.substr(0, colon);
    return u"http://" + std::u16string(authority) + std::u16string(url.substr(end));
}

std::u16string EditPageUrl(std::u16string_view url) {
    std::u16string edited(url);
    // The search starts behind the host, so a host name that contains the page's name stays
    // intact. Without a match the URL comes back unchanged.
    const auto page = edited.find(u"qvr.html", authorityOf(url).second);
    if (page != std::u16string::npos)
        edited.replace(page, 8, u"qvr_edit.html");
    return edited;
}

// A status may hold the plain error number or the same number wrapped as an HRESULT; both forms
// are compared.
bool IsCertificateRefusal(LONG status) {
    namespace error = tessaly::net::http::error;
    for (const std::uint32_t refusal :
         {error::SecureCertDateInvalid, error::SecureCertCnInvalid, error::SecureInvalidCa,
          error::SecureInvalidCert, error::SecureCertRevoked})
        if (status == static_cast<LONG>(refusal) || status == HRESULT_FROM_WIN32(refusal))
            return true;
    return false;
}

} // namespace QVR::detail
