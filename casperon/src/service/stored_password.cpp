/*
 * Storing protects the password and then encodes it, so reading decodes before it unprotects; an
 * operating system error leaves as a ComError that carries the same HRESULT.
 */
#include "service/stored_password.h"

#include "com/comerror.h"
#include "framework/stored_text.h"
#include "os/data_protection.h"
#include "os/error.h"

namespace casperon {

std::string StorePassword(std::string_view password) {
    return password.empty() ? std::string() : QVR::EncodeStoredText(tessaly::os::protectSecret(password));
}

std::string ReadStoredPassword(std::string_view stored) {
    try {
        return tessaly::os::unprotectSecret(QVR::DecodeStoredText(stored));
    } catch (const tessaly::os::OsError& error) {
        throw tessaly::com::ComError(error.hresult());
    }
}

} // namespace casperon
