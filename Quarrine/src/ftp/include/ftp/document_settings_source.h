// The FTP service settings read from the service element of the application document: the properties, the
// accounts with their directories, and the address and extension filters.
#pragma once

#include <string>

#include "ftp/ftp_logger.h"
#include "ftp/service_settings.h"

namespace tessaly::ftp {

class DocumentSettingsSource : public IFtpServiceSettingsSource {
public:
    // xml: the text of one service element.
    DocumentSettingsSource(std::u16string xml, CFTPLogger& log) : xml_(std::move(xml)), log_(log) {}

    // TLB_QVR_E_INVALIDSOURCEFILE for text that is not XML or lacks a required element; DISP_E_TYPEMISMATCH
    // for a permission that is missing or no boolean (the accounts before it are kept); a DOM call's code.
    HRESULT Read(FtpServiceSettings& settings) override;

private:
    std::u16string xml_;
    CFTPLogger& log_;
};

} // namespace tessaly::ftp
