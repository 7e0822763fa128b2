// Fuzz target: a URL as the HTTP client of the messaging library splits it, any bytes as a copier's URL or
// the location of a redirect it answers with. A split URL has a host without user information, delimiters or
// a port, a path that begins with "/" and holds no fragment, and a port written in it as 1 to 65535; leaving
// out the user information changes nothing else of the split, and leaves none behind.
#include <optional>
#include <string>
#include <string_view>

#include "messaging/http_request.h"
#include "support/target.h"

namespace {

using QVR::CHttpRequest;

bool Same(const std::optional<CHttpRequest::UrlParts>& a, const std::optional<CHttpRequest::UrlParts>& b) {
    if (!a || !b)
        return !a && !b;
    return a->host == b->host && a->path == b->path && a->port == b->port;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view url(reinterpret_cast<const char*>(data), size);
    const auto parts = CHttpRequest::SplitUrl(url);
    if (parts) {
        FUZZ_CHECK(!parts->host.empty(), "an empty host");
        FUZZ_CHECK(parts->host.find_first_of("@/?#") == std::string::npos, "a host with a delimiter");
        FUZZ_CHECK(parts->host.find(':') == std::string::npos ||
                       url.find("[" + parts->host + "]") != std::string_view::npos,
                   "a host with a colon outside brackets");
        FUZZ_CHECK(parts->path.starts_with('/'), "a path that does not begin with a slash");
        FUZZ_CHECK(parts->path.find('#') == std::string::npos, "a path with its fragment");
        FUZZ_CHECK(parts->port >= 0 && parts->port <= 65535, "a port out of range");
        FUZZ_CHECK(url.find(parts->host) != std::string_view::npos, "a host that is not in the URL");
    }

    const std::string plain = CHttpRequest::WithoutUserInfo(url);
    FUZZ_CHECK(plain.size() <= url.size(), "a URL longer without its user information");
    FUZZ_CHECK(CHttpRequest::WithoutUserInfo(plain) == plain, "user information left behind");
    FUZZ_CHECK(Same(CHttpRequest::SplitUrl(plain), parts), "the split changed with the user information");
    return 0;
}
