// The validator manager's callback of one asynchronous Add. It holds the collection until the answer has
// been handled, so no answer reaches a released collection, and hands the answer to the collection's
// apartment (its queue), where the document and the drivers are used.
#pragma once

#include "XBSDKDiscovery.h"
#include "com/comptr.h"
#include "com/objectroot.h"
#include "copiers/copier_adder.h"

namespace quellin {

class CVarnoXBCopiers;

class CAddValidation : public CComObjectRootEx<CComMultiThreadModel>, public IValidatorCallback {
public:
    BEGIN_COM_MAP(CAddValidation)
    COM_INTERFACE_ENTRY(IValidatorCallback)
    END_COM_MAP()

    ~CAddValidation();

    // The Add of cookie, for the collection held until the answer is handled.
    void Attach(CVarnoXBCopiers* collection, LONG cookie, const NewCopier& copier);

    // Copies the record and lets the collection's apartment complete the Add with it.
    HRESULT OnValidated(const char* address, ValidationRecord* record, LONG validationCookie) override;

private:
    CComPtr<IUnknown> held_;
    CVarnoXBCopiers* collection_ = nullptr;
    GMainContext* context_ = nullptr;
    LONG cookie_ = 0;
    NewCopier copier_;
};

} // namespace quellin
