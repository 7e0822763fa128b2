/*
 * Builds one XML text by plain string concatenation and keeps it for the rest of the process. The
 * outer loop writes the copiers, the inner one their profiles, and Property writes the
 * value-carrying elements of both. The first call pays for the build; later calls get a reference
 * to the same string.
 */
#include "large_document.h"

#include <string_view>

namespace casperon::testing {
namespace {

constexpr int kCopiers = 1000;
constexpr int kProfiles = 20;

// Nothing is escaped here, so a quote, < or & in an argument would break the XML.
std::string Property(std::string_view name, std::string_view value) {
    return "<property name='" + std::string(name) + "' type='STRING'><value>" + std::string(value) +
           "</value></property>";
}

} // namespace

const std::string& LargeDocumentText() {
    static const std::string text = [] {
        std::string t = "<casperon version='3.2.10'><profiledata/><copierdata>";
        // A copier adds 12 elements and texts of its own and 14 per profile: 12 + 20 * 14 = 292. A
        // thousand of them and the three outer elements make 292,003 nodes.
        for (int copier = 0; copier < kCopiers; ++copier) {
            const std::string c = std::to_string(copier);
            t += "<copier name='copier" + c + "'><properties>" + Property("ip", "10.0." + c) +
                 Property("non-anonymous_logon", "true") + "</properties><profiles>";
            for (int profile = 0; profile < kProfiles; ++profile) {
                const std::string p = std::to_string(profile);
                t += "<profile name='profile" + p + "' opcode='NOOP'><properties>" +
                     Property("hostid", "0a1b2c3d4e5f") + Property("port", "4687") +
                     Property("transfer_service_user", "scanner" + p) + Property("transfer_service", "ftp") +
                     "</properties></profile>";
            }
            t += "</profiles><status removeonsave='true'><state>online</state></status></copier>";
        }
        return t + "</copierdata></casperon>";
    }();
    return text;
}

} // namespace casperon::testing
