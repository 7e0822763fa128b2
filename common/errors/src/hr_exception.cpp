/*
 * Turns a failed HRESULT into text and into an entry of the ErrorInfos chain held by the thread.
 * The message lookup gives a description for a short message number, and raising takes the
 * existing chain, appends one entry and publishes the result. An object that does not support
 * error information for the interface stops the raising before the chain is touched.
 */
#include "errors/hr_exception.h"

#include "com/comptr.h"
#include "com/guidtext.h"
#include "error_chain.h"
#include "errors/messages.h"
#include "errors/registered_names.h"
#include "framework/locale.h"

namespace QVR::detail {

std::string describeHrException(HRESULT hr, REFIID iid) {
    return "HRESULT=0x" + hexCode(hr, EntryForm::Raise) + ", interface=" + InterfaceNameOf(iid);
}

// The number is an offset, so 0x428 becomes 0x82150428; the module's own table is searched before
// the system's.
std::string hrExceptionMessage(DWORD number) {
    const auto code = static_cast<DWORD>(0x82150000u + number);
    std::optional<std::string_view> text = ModuleLocale().Resources().message(code);
    if (!text)
        text = tessaly::os::findSystemMessage(tessaly::os::SystemMessages::System, code);
    if (!text)
        return {};
    // No arguments exist here to fill %1 to %9, so a text with such an insert gives an empty
    // result. Writing the bound as i + 1 keeps an empty text from wrapping below zero.
    for (std::size_t i = 0; i + 1 < text->size(); ++i)
        if ((*text)[i] == '%' && (*text)[i + 1] >= '1' && (*text)[i + 1] <= '9')
            return {};
    return tessaly::os::formatMessage(*text, tessaly::os::FormatOptions{FORMAT_MESSAGE_MAX_WIDTH_MASK});
}

void raiseHrException(IUnknown* object, REFIID iid, const HrErrorFields& fields) {
    if (!object)
        return;
    CComQIPtr<ISupportErrorInfo> support(object);
    if (!support || support->InterfaceSupportsErrorInfo(iid) != S_OK)
        return;
    const tessaly::xml::Document chain = takeChain(true, fields.hr, EntryForm::Raise);
    // An empty text becomes nullopt, which leaves its element out of the entry.
    const auto present = [](const std::string& text) {
        return text.empty() ? std::nullopt : std::optional<std::string>(text);
    };
    appendEntry(chain, {
                           {"HR", hexCode(fields.hr, EntryForm::Raise)},
                           {"Source", present(fields.source)},
                           {"GUID", tessaly::com::formatGuid(iid)},
                           {"Description", present(fields.description)},
                           {"HelpFile", present(fields.helpFile)},
                           {"HelpContextID", fields.helpContext ? std::optional<std::string>(
                                                                      std::to_string(fields.helpContext))
                                                                : std::nullopt},
                       });
    publishChain(chain, iid, fields.source, fields.helpContext, fields.helpFile);
}

} // namespace QVR::detail
