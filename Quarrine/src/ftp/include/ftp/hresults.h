// The error codes of the message table that the FTP engine returns.
#pragma once

#include "com/hresult.h"

namespace tessaly::ftp {

inline constexpr HRESULT TLB_QVR_E_FTPPORTISUSED = hr(0x82150400);         // "FTP port is used."
inline constexpr HRESULT TLB_QVR_E_INVALIDSOURCEFILE = hr(0x82150407);     // "source file is invalid format."
inline constexpr HRESULT TLB_QVR_E_FAILEDTOSTARTQUARRINE = hr(0x82150427); // "Failed to Start Quarrine."

} // namespace tessaly::ftp
