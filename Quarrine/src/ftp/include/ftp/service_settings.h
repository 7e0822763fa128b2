// The FTP service settings that the application document holds (port, flags, accounts, filters), as the
// engine takes them. A source reads them; the document-backed source reads the service element.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "com/hresult.h"
#include "ftp/user_manager.h"

namespace tessaly::ftp {

class CQuarrine;

struct FilterSettings {
    std::optional<std::vector<std::string>> allowed; // absent list: nullopt
    std::optional<std::vector<std::string>> excluded;
};

struct FtpServiceSettings {
    std::string port; // the text of the port property
    std::string backwardCompatible;
    std::string keepOriginal;
    std::vector<CUser> users;
    FilterSettings ipFilter;
    FilterSettings typeFilter;
};

class IFtpServiceSettingsSource {
public:
    virtual ~IFtpServiceSettingsSource() = default;
    // S_OK and the settings, or the failure code (TLB_QVR_E_INVALIDSOURCEFILE for a missing element).
    virtual HRESULT Read(FtpServiceSettings& settings) = 0;
};

// Reads the source and sets the port, the two flags, the accounts and both filters of the server.
HRESULT ReadFtpServiceNode(IFtpServiceSettingsSource& source, CQuarrine& server);

// The port text read from its leading digits (white space and a sign allowed; no digits give 0).
int ParsePortText(const std::string& text);

} // namespace tessaly::ftp
