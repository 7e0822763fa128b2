#include "errors/hr_string_id_exception.h"

#include "framework/locale.h"
#include "os/format_message.h"

namespace QVR {

std::string CHrStringIDException::Describe() const {
    const auto text = ModuleLocale().Resources().message(messageId_);
    if (!text)
        return "invalid message id";
    return tessaly::os::formatMessage(*text, tessaly::os::FormatOptions{FORMAT_MESSAGE_MAX_WIDTH_MASK, true});
}

} // namespace QVR
