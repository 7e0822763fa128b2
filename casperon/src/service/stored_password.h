// The stored form of an FTP account's password in the users subtree: protected, then in the stored form of
// account texts. An empty password is stored empty.
#pragma once

#include <string>
#include <string_view>

namespace casperon {

std::string StorePassword(std::string_view password);
// A stored text that carries no protection reads as it is. A protection that does not open throws
// ComError (ERROR_INVALID_DATA as HRESULT).
std::string ReadStoredPassword(std::string_view stored);

} // namespace casperon
