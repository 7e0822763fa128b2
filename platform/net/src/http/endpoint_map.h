// The test endpoint map: lets tests serve "port 443" and "port 80" of a host name from unprivileged
// loopback ports. TESSALY_TEST_HTTP_ENDPOINTS holds entries "host:port=127.0.0.1:port" separated by ';'.
// Targets outside loopback are ignored, so the map can never send traffic elsewhere.
#pragma once

#include <string>
#include <vector>

namespace tessaly::net::http::detail {

// The map in the form of CURLOPT_CONNECT_TO ("host:port:target:port"), read from the environment now.
std::vector<std::string> testEndpointMap();

} // namespace tessaly::net::http::detail
