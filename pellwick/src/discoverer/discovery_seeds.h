// The addresses discovery asks besides the directed broadcasts: casperon.config protocols/snmp/seeds holds
// addresses ("10.0.0.5"), ranges ("10.0.0.1-10.0.0.40") and prefixes ("10.0.0.0/24") separated by ';',
// ',' or white space.
#pragma once

#include <string>
#include <vector>

namespace pellwick {

// The seeds as written; one that is no address, range or prefix is left out, with an event-log entry under
// the source.
std::vector<std::string> ReadDiscoverySeeds(const std::string& source);

} // namespace pellwick
