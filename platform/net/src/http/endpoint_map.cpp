#include "endpoint_map.h"

#include "testing/test_endpoints.h"

namespace tessaly::net::http::detail {

std::vector<std::string> testEndpointMap() {
    std::vector<std::string> entries;
    for (const auto& e : net::detail::testEndpoints("TESSALY_TEST_HTTP_ENDPOINTS"))
        entries.push_back(e.host + ":" + std::to_string(e.port) + ":" + e.target + ":" +
                          std::to_string(e.targetPort));
    return entries;
}

} // namespace tessaly::net::http::detail
