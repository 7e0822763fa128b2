/*
 * Reads the SNMP discovery seeds from the configuration and returns those that pass the target
 * check, in their configured order. A seed that fails is reported to the event log under the
 * caller's source name and skipped, so one bad entry does not cost the others.
 */
#include "discoverer/discovery_seeds.h"

#include <stdexcept>

#include "framework/casperon_config.h"
#include "framework/system.h"
#include "net/snmp_discovery.h"
#include "os/event_log.h"

namespace pellwick {

std::vector<std::string> ReadDiscoverySeeds(const std::string& source) {
    std::string text;
    QVR::ReadCasperonConfigValue("protocols/snmp/seeds", text, "");
    std::vector<std::string> seeds;
    constexpr std::string_view separators = "; ,\t\r\n";
    for (std::size_t at = text.find_first_not_of(separators); at != std::string::npos;) {
        // For "a; b" the first seed ends at index 1 and the next starts at 3, so runs of
        // separators give no empty seeds.
        const std::size_t end = text.find_first_of(separators, at);
        std::string seed = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? end : text.find_first_not_of(separators, end);
        try {
            // The check throws before the move on the next line, so the handler still has the
            // seed's text for its message.
            tessaly::net::snmp::checkDiscoveryTarget(seed);
            seeds.push_back(std::move(seed));
        } catch (const std::invalid_argument& e) {
            QVR::ReportEventLog(EVENTLOG_WARNING_TYPE, 0, source,
                                {"The discovery seed \"" + seed +
                                 "\" of protocols/snmp/seeds in casperon.config is "
                                 "left out: " +
                                 e.what()});
        }
    }
    return seeds;
}

} // namespace pellwick
