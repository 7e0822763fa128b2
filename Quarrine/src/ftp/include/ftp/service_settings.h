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

// What a source read, in reading order. A part that was not reached stays nullopt.
struct FtpServiceSettings {
    std::optional<std::string> port; // the text of the port property
    std::optional<std::string> backwardCompatible;
    std::optional<std::string> keepOriginal;
    std::optional<std::vector<CUser>> users;
    std::optional<FilterSettings> ipFilter;
    std::optional<FilterSettings> typeFilter;
};

class IFtpServiceSettingsSource {
public:
    virtual ~IFtpServiceSettingsSource() = default;
    // S_OK and the settings, or the failure code (TLB_QVR_E_INVALIDSOURCEFILE for a missing element) with
    // the parts read before the failure.
    virtual HRESULT Read(FtpServiceSettings& settings) = 0;
};

// Reads the source whole, then sets the port, the two flags, the accounts and both filters of the server. A
// source that fails to read changes nothing; its code is returned.
HRESULT ReadFtpServiceNode(IFtpServiceSettingsSource& source, CQuarrine& server);

// The port text read from its leading digits (white space and a sign allowed; no digits give 0).
int ParsePortText(const std::string& text);

} // namespace tessaly::ftp
