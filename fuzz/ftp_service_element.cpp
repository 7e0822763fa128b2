// Fuzz target: the FTP service element, the bytes of "ftpservice.xml" as the standalone engine reads them and
// as the application document hands them over. The reader stops at its first failure: what it read is a
// prefix of its reading order, all of it exactly when it answers S_OK; the server takes all of it then, and
// nothing of a reading that failed.
#include <optional>
#include <string>
#include <vector>

#include "com/bstr.h"
#include "ftp/document_settings_source.h"
#include "ftp/ftp_logger.h"
#include "ftp/server.h"
#include "ftp/service_settings.h"
#include "support/target.h"

namespace {

using namespace tessaly::ftp;

// Which parts were read, in reading order.
std::vector<bool> PartsRead(const FtpServiceSettings& s) {
    return {s.port.has_value(),  s.backwardCompatible.has_value(), s.keepOriginal.has_value(),
            s.users.has_value(), s.ipFilter.has_value(),           s.typeFilter.has_value()};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::u16string xml =
        tessaly::com::toUtf16(std::string_view(reinterpret_cast<const char*>(data), size));
    static CFTPLogger log;

    FtpServiceSettings read;
    DocumentSettingsSource source(xml, log);
    const HRESULT hr = source.Read(read);
    const std::vector<bool> parts = PartsRead(read);
    FUZZ_CHECK(std::is_sorted(parts.rbegin(), parts.rend()), "the parts read are not a prefix of the order");
    FUZZ_CHECK(SUCCEEDED(hr) == parts.back(), "S_OK without every part, or a failure after the last part");
    FUZZ_CHECK(hr == S_OK || FAILED(hr), "a success code other than S_OK");

    ServerSettings settings;
    settings.port = -1;
    CQuarrine server(log, settings);
    DocumentSettingsSource again(xml, log);
    FUZZ_CHECK(ReadFtpServiceNode(again, server) == hr,
               "the server's load answers otherwise than the reader");
    if (FAILED(hr))
        read = FtpServiceSettings();
    FUZZ_CHECK(server.GetPort() == (read.port ? ParsePortText(*read.port) : -1), "the port");
    FUZZ_CHECK(server.IsBackwardCompatible() == (read.backwardCompatible ? *read.backwardCompatible == "true"
                                                                         : settings.backwardCompatible),
               "the backward-compatible flag");
    if (read.users) {
        const std::vector<CUser> users = server.Users().GetUsers();
        FUZZ_CHECK(users.size() == read.users->size(), "the accounts");
        for (size_t i = 0; i < users.size(); ++i)
            FUZZ_CHECK(users[i].name == (*read.users)[i].name &&
                           users[i].directories.size() == (*read.users)[i].directories.size(),
                       "an account");
    } else {
        FUZZ_CHECK(server.Users().GetUserCount() == 0, "accounts without a users element");
    }
    return 0;
}
