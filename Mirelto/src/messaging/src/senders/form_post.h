// What the senders put on the wire and read from the copier's reply, beside the body.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "com/types.h"
#include "messaging/mfp_msg_batch.h"

namespace QVR::detail {

inline constexpr std::string_view settingStatusHeader = "Extend-varno-setting-status";
// The setting status of a profile name the copier holds already.
inline constexpr LONG duplicateProfile = 949;

// Header lines 3 to 7 of a form post, in order: Cache-Control, Connection, charset, Content-Type, then the
// batch's posting headers (UTF-8).
std::vector<std::pair<std::string, std::string>> FormPostHeaders(const CMFPMsgBatch* batch);

// The signed decimal number at the start of the setting status header (blanks before it and text after it
// ignored, clamped to 32 bits); 0 without the header or a number.
LONG SettingStatus(const std::optional<std::string>& value);

bool IsHttpsUrl(std::u16string_view url);
bool IsHttpUrl(std::u16string_view url);
// The URL over plain http to the http port: the scheme becomes "http://", a port written in it goes.
std::u16string PlainHttpUrl(std::u16string_view url);
// The copier's edit page: "qvr.html" in the URL's path becomes "qvr_edit.html".
std::u16string EditPageUrl(std::u16string_view url);

// A certificate the HTTP client refused (12037, 12038, 12045, 12169, 12170), as a number or its HRESULT.
bool IsCertificateRefusal(LONG status);

} // namespace QVR::detail
