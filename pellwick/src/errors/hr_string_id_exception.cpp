/*
 * Turns an exception's message id into one line of text from the module's message table, letting
 * the formatter fold line breaks and then trimming the blanks left at the end.
 */
#include "errors/hr_string_id_exception.h"

#include "framework/locale.h"
#include "os/format_message.h"

namespace QVR {

std::string CHrStringIDException::Describe() const {
    const auto text = ModuleLocale().Resources().message(messageId_);
    if (!text)
        return "invalid message id";
    std::string line =
        tessaly::os::formatMessage(*text, tessaly::os::FormatOptions{FORMAT_MESSAGE_MAX_WIDTH_MASK, true});
    // The table's closing line break became a blank.
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    return line;
}

} // namespace QVR
