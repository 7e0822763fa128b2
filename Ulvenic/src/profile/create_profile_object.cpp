/*
 * Makes the object of one profile through the class factory of its kind, and on failure adds a
 * report under that kind's collection class. Both kinds run through the same template, so they
 * share its argument checks and results.
 */
#include "profile/create_profile_object.h"

#include "errors/report.h"
#include "framework/class_factory.h"
#include "profile/copier_profile.h"
#include "profile/local_profile.h"

namespace ulvenic {
namespace {

template <class Profile>
HRESULT Create(IUnknown* collection, IXMLDOMNode* node, BSTR path, IVarnoXBProfile** profile) {
    if (!profile)
        return E_POINTER;
    *profile = nullptr;
    // Checked after the out pointer is cleared, so a null path still leaves the caller with null.
    if (!path)
        return E_INVALIDARG;
    const HRESULT hr = QVR::CXBClassFactory<Profile>::CreateXBObject(
        node, path, collection, FALSE, IID_IVarnoXBProfile, reinterpret_cast<void**>(profile));
    if (FAILED(hr))
        return hr;
    // Turns a success without an object into a failure, so that S_OK means the caller holds a
    // profile.
    return *profile ? S_OK : static_cast<HRESULT>(TLB_QVR_E_OBJCREATION);
}

} // namespace

HRESULT CreateProfileObject(ProfileKind kind, IUnknown* collection, IXMLDOMNode* node, BSTR path,
                            IVarnoXBProfile** profile) {
    const bool local = kind == ProfileKind::Local;
    const HRESULT hr = local ? Create<CVarnoXBLocalProfile>(collection, node, path, profile)
                             : Create<CVarnoXBCopierProfile>(collection, node, path, profile);
    if (FAILED(hr))
        QVR::ReportError(local ? TLB_QVR_E_FAIL_CREATE_LPROF_OBJ : TLB_QVR_E_FAIL_CREATE_CPROF_OBJ,
                         local ? CLSID_VarnoXBLocalProfiles : CLSID_VarnoXBCopierProfiles,
                         IID_IVarnoXBProfiles);
    return hr;
}

} // namespace ulvenic
