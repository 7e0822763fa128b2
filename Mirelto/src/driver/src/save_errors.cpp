// SaveToStorageError: the profiles whose last save or delete left an error number or text, as two arrays:
// their names, and an IVarnoXBError for each.
#include <cstdlib>
#include <string>
#include <vector>

#include "com/comsafearray.h"
#include "com/comvariant.h"
#include "com/guidtext.h"
#include "driver/copier_core.h"
#include "errors/error_object.h"
#include "framework/attributes.h"
#include "os/format_message.h"

namespace QVR {
namespace {

// An empty text makes get_SaveToStorageError derive the description from the code.
struct ProfileError {
    CComBSTR name;
    std::string text;
    LONG code = 0;
};

// The number of a decimal text, signed or not, as its low 32 bits; 0 for an empty text.
LONG ErrorNumber(const std::string& text) {
    // Going through 64 bits lets both spellings of an HRESULT meet: "2147500037" and "-2147467259"
    // give the same LONG. A text that does not start with a number gives 0.
    return static_cast<LONG>(static_cast<std::uint32_t>(std::strtoll(text.c_str(), nullptr, 10)));
}

// The message table's text of the code in one line, else the copier's status number.
std::string CodeText(const tessaly::os::ModuleResources& resources, LONG code) {
    const auto text = resources.message(static_cast<DWORD>(code));
    if (!text)
        return "copier setting status " + std::to_string(code);
    // The width mask ignores the line breaks in the message text; trailing spaces are then
    // trimmed.
    std::string line = tessaly::os::formatMessage(*text, {FORMAT_MESSAGE_MAX_WIDTH_MASK, true});
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    return line;
}

std::vector<ProfileError> CountedProfiles(IXMLDOMNode* copier) {
    std::vector<ProfileError> counted;
    CComPtr<IXMLDOMNodeList> profiles;
    tessaly::com::throwIfFailed(copier->selectNodes(CComBSTR(u"profiles/profile"), &profiles));
    // Release runs after each round, also after continue, so nextNode writes into an empty
    // pointer.
    for (CComPtr<IXMLDOMNode> profile; profiles && profiles->nextNode(&profile) == S_OK && profile;
         profile.Release()) {
        // An exception while reading one profile drops that profile only; the others are still
        // listed.
        try {
            ProfileError error{GetAttributeText(profile, "name"), GetAttributeValue(profile, "save_err_txt")};
            const std::string number = GetAttributeValue(profile, "save_err_nb");
            // Either attribute is enough, so a number "0" without text is counted too.
            if (error.text.empty() && number.empty())
                continue;
            error.code = ErrorNumber(number);
            counted.push_back(std::move(error));
        } catch (const std::exception&) {
        }
    }
    return counted;
}

} // namespace

// Both arrays use the same index for a profile. Without errors they are empty, the count is 0 and
// the result is S_OK.
HRESULT CCopierCore::get_SaveToStorageError(VARIANT* profileNames, VARIANT* errors, LONG* count) {
    if (!profileNames || !errors || !count)
        return E_POINTER;
    return WithCopier([&](IXMLDOMNode* copier) {
        const std::vector<ProfileError> counted = CountedProfiles(copier);
        const CComBSTR helpFile(std::string_view("http://" + GetAttributeValue(copier, "ip") + "/" +
                                                 GetAttributeValue(copier, "helppage")));
        CComSafeArray<BSTR> names(static_cast<ULONG>(counted.size()));
        CComSafeArray<VARIANT> objects(static_cast<ULONG>(counted.size()));
        for (std::size_t i = 0; i < counted.size(); ++i) {
            const ProfileError& error = counted[i];
            const std::string description =
                error.text.empty() ? CodeText(GetResourceInstance(), error.code) : error.text;
            CComPtr<IVarnoXBError> object;
            // Attach takes over the reference that creation returned, without adding another.
            object.Attach(
                CreateVarnoXBError(&m_clsidDriver, description.c_str(), &IID_IVarnoXBCopier, error.code));
            // If no object could be made, its slot gets a null IDispatch and the arrays stay
            // aligned.
            if (object) {
                // The object was created without a help file, so its own description, IID and
                // source are read back and recorded again together with it.
                CComBSTR text, iid, source;
                object->get_Description(&text);
                object->get_IID(&iid);
                object->get_Source(&source);
                tessaly::com::throwIfFailed(object->RecordErr(text, error.code, iid, source, helpFile));
            }
            const auto at = static_cast<LONG>(i);
            tessaly::com::throwIfFailed(names.SetAt(at, error.name));
            tessaly::com::throwIfFailed(
                objects.SetAt(at, CComVariant(static_cast<IDispatch*>(static_cast<IVarnoXBError*>(object)))));
        }
        // The outputs are touched only once both arrays are complete. VariantClear frees their old
        // contents, so the caller must pass initialised variants.
        tessaly::com::throwIfFailed(VariantClear(profileNames));
        tessaly::com::throwIfFailed(VariantClear(errors));
        profileNames->vt = VT_ARRAY | VT_BSTR;
        // Detach hands the array to the caller, who then has to free it.
        profileNames->parray = names.Detach();
        errors->vt = VT_ARRAY | VT_VARIANT;
        errors->parray = objects.Detach();
        *count = static_cast<LONG>(counted.size());
        return S_OK;
    });
}

} // namespace QVR
