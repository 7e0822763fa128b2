/*
 * Matches the session's instruction against the scan directories of profiles and opens the flow of
 * the profile that fits. GetFlow runs GetFlowIDFromProfsColl on one collection and goes on to a
 * second only while the id is still empty. The walk swallows its own ComErrors, while those raised
 * in GetFlow itself end in its catch and come back as an HRESULT. Only the id passes from the walk
 * to GetFlow, which fetches the flow again by that id from the flows collection.
 */
#include "handoff/command_lgcy.h"

#include "application/quarrine_app.h"
#include "com/comerror.h"
#include "com/comvariant.h"
#include "errors/report.h"
#include "ftp/command_object.h"

namespace quarrine {

namespace {

using tessaly::com::ComError;
using tessaly::com::throwIfFailed;
using tessaly::ftp::CFTPLogger;

// The value of the profile's property.
CComVariant PropertyValue(IVarnoXBProfile* profile, const char16_t* name) {
    // A call that succeeds but leaves its object null is turned into E_POINTER, so the next call
    // is not made through a null pointer. A throw from here ends the whole walk in
    // GetFlowIDFromProfsColl, and the profiles after this one are not looked at.
    CComPtr<IVarnoXBProperties> properties;
    throwIfFailed(profile->get_Properties(&properties));
    if (!properties)
        throw ComError(E_POINTER);
    CComPtr<IVarnoXBProperty> property;
    throwIfFailed(properties->get_Item(CComVariant(name), &property));
    if (!property)
        throw ComError(E_POINTER);
    CComVariant value;
    throwIfFailed(property->get_Value(&value));
    return value;
}

CComBSTR Text(const CComVariant& value) {
    CComVariant text;
    throwIfFailed(VariantChangeType(&text, &value, 0, VT_BSTR));
    // The result needs a string of its own, since the variant frees its string on return.
    return CComBSTR(text.bstrVal);
}

} // namespace

HRESULT CCommandLgcy::GetFlow(IVarnoXBFlow** flow) {
    if (!flow)
        return E_POINTER;
    *flow = nullptr;
    CFTPLogger& log = app_.Logger();
    LogLookUpStart("CCommandLgcy::GetFlow()");
    try {
        const CComPtr<IVarnoCasperon> application = Casperon();
        CComBSTR flowId;
        const CComPtr<IVarnoXBCopiers> copiers =
            Collection<IVarnoXBCopiers>(application, u"XBSDK.VarnoXBCopiers", u"xbtools_Copiers",
                                        {.nullObject = "CCommandLgcy::GetFlow() - Invalid pCopiersDisp",
                                         .noInterface = "CCommandLgcy::GetFlow() - Invalid pCopiersColl"});
        CComPtr<IVarnoXBCopier> copier;
        // A failed get_Item is no error here: it skips the block and leaves the id empty, so the
        // second collection is tried. A success that leaves the copier null does end the look-up,
        // with E_POINTER.
        if (SUCCEEDED(copiers->get_Item(CComVariant(CComBSTR(std::string_view(command_->GetSourceAddress()))),
                                        &copier))) {
            Require(copier, "CCommandLgcy::GetFlow() - Invalid pCopier");
            CComPtr<IVarnoXBProfiles> profiles;
            throwIfFailed(copier->get_Profiles(&profiles));
            Require(profiles, "CCommandLgcy::GetFlow() - Invalid pCopierProfs");
            flowId = GetFlowIDFromProfsColl(profiles);
        }
        // An empty id stands for no match as well as for a walk that failed, so both lead on to
        // the second collection.
        if (flowId.Length() == 0) {
            const CComPtr<IVarnoXBProfiles> profiles = Collection<IVarnoXBProfiles>(
                application, u"XBSDK.VarnoXBLocalProfiles", u"xbtools_AvailableProfiles",
                {.nullObject = "CCommandLgcy::GetFlow() - Invalid pProfsDisp",
                 .noInterface = "CCommandLgcy::GetFlow() - Invalid pProfsColl"});
            flowId = GetFlowIDFromProfsColl(profiles);
        }
        if (flowId.Length() == 0) {
            QVR::ReportError(TLB_QVR_E_FTPFLOWNOTEXIST, CLSID_VarnoXBQuarrine, IID_IVarnoQuarrine);
            throw ComError(TLB_QVR_E_FTPFLOWNOTEXIST);
        }
        const CComPtr<IVarnoXBFlows> flows =
            Collection<IVarnoXBFlows>(application, u"XBSDK.VarnoXBFlows", u"flows",
                                      {.nullObject = "CCommandLgcy::GetFlow() - Invalid pDispFlows",
                                       .noInterface = "CCommandLgcy::GetFlow() - Invalid pFlows"});
        CComPtr<IVarnoXBFlow> found;
        throwIfFailed(flows->get_Item(CComVariant(flowId), &found));
        Require(found, "CCommandLgcy::GetFlow() - Invalid pFlow");
        SetFlowId(flowId.utf8());
        *flow = found.Detach();
        log.Log("CCommandLgcy::GetFlow() - End (success)");
        return S_OK;
    } catch (const ComError& error) {
        // The clients are not told from here; Execute does that with the code returned.
        log.Log("CCommandLgcy::GetFlow() - Inside catch (error 0x%lx)", LogCode(error.hr()));
        return error.hr();
    }
}

CComBSTR CCommandLgcy::GetFlowIDFromProfsColl(IVarnoXBProfiles* profiles) {
    CFTPLogger& log = app_.Logger();
    log.Log("CCommandLgcy::GetFlowIDFromProfsColl() - Start");
    try {
        CComPtr<IUnknown> enumeration;
        throwIfFailed(profiles->get__NewEnum(&enumeration));
        if (!enumeration)
            throw ComError(E_POINTER);
        CComPtr<IEnumVARIANT> items;
        throwIfFailed(enumeration->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(&items)));
        const CComBSTR instruction(std::string_view(command_->GetInstruction()));
        CComVariant item;
        ULONG fetched = 0;
        // Any answer other than S_OK with one item ends the loop, a failure code included, and the
        // result is then the same as for no match.
        while (items->Next(1, &item, &fetched) == S_OK && fetched == 1) {
            // Declared inside the loop so that QueryInterface gets an empty pointer on each pass;
            // it writes the address without releasing an older one.
            CComPtr<IVarnoXBProfile> profile;
            if (item.vt != VT_DISPATCH && item.vt != VT_UNKNOWN)
                throw ComError(E_NOINTERFACE);
            // punkVal can be read for both accepted types: the two pointers share the variant's
            // union, and IDispatch derives from IUnknown.
            if (!item.punkVal)
                throw ComError(E_POINTER);
            throwIfFailed(
                item.punkVal->QueryInterface(IID_IVarnoXBProfile, reinterpret_cast<void**>(&profile)));
            CComBSTR directory = Text(PropertyValue(profile, u"scandir"));
            std::u16string_view name = directory.view();
            // Only one slash is dropped: "/Scans" is compared as "Scans", but "//Scans" as
            // "/Scans". The name is a view into directory, which therefore has to live until
            // scanDirectory has been built.
            if (!name.empty() && name.front() == u'/')
                name.remove_prefix(1);
            const CComBSTR scanDirectory(name);
            if (VarBstrCmp(scanDirectory, instruction, LOCALE_USER_DEFAULT, NORM_IGNORECASE) == VARCMP_EQ) {
                const CComVariant flowObject = PropertyValue(profile, u"flow");
                if ((flowObject.vt != VT_DISPATCH && flowObject.vt != VT_UNKNOWN) || !flowObject.punkVal)
                    throw ComError(E_NOINTERFACE);
                CComPtr<IVarnoXBFlow> flow;
                throwIfFailed(
                    flowObject.punkVal->QueryInterface(IID_IVarnoXBFlow, reinterpret_cast<void**>(&flow)));
                CComVariant id;
                throwIfFailed(flow->get_ID(&id));
                CComBSTR result = Text(id);
                log.Log("CCommandLgcy::GetFlowIDFromProfsColl() - End (success)");
                return result;
            }
            // Next overwrites the variant without releasing what it holds, so the reference to
            // this profile has to be given up first. On a return or a throw the destructor does
            // it.
            item.Clear();
        }
    } catch (const ComError& error) {
        log.Log("CCommandLgcy::GetFlowIDFromProfsColl() - Inside catch (error 0x%lx", LogCode(error.hr()));
    }
    return CComBSTR();
}

} // namespace quarrine
