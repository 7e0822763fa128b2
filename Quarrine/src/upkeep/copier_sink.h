// CCopierSink: the receiver of one copier's events for one asynchronous save or delete of the profile upkeep.
// The saved profiles and the errors become rows of the progress model; the completion updates the copier's
// failure record and tells the current upkeep object.
#pragma once

#include <optional>

#include "XBSDKLib.h"
#include "com/comptr.h"
#include "com/objectroot.h"

namespace quarrine {

class CCopierSink : public CComObjectRootEx<CComSingleThreadModel>, public IDispatch {
public:
    BEGIN_COM_MAP(CCopierSink)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY_IID(DIID__IVarnoXBCopierEvents, IDispatch)
    END_COM_MAP()

    // A new sink, not connected; throws ComError when it cannot be made.
    static CComPtr<CCopierSink> Create();
    ~CCopierSink();

    // Connects the sink to the copier's events, holding the copier (a copier held before is let go).
    HRESULT Advise(IVarnoXBCopier* copier);
    // Disconnects the sink and lets the copier go.
    void Unadvise();
    // The completion of that cookie has come (also before its operation was entered).
    bool HasCompleted(long cookie) const noexcept { return completed_ && *completed_ == cookie; }

    HRESULT OnSaveProfile(BSTR profileName, QvrProfileOpcode opcode, long cookie);
    HRESULT OnSaveProfilesToStorageProgress(BSTR profileName, long index, long total, long cookie);
    HRESULT OnSaveProfilesToStorageError(BSTR profileName, const VARIANT& error);
    HRESULT OnSaveProfilesToStorageComplete(long cookie);

    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override;
    HRESULT GetTypeInfoCount(UINT* count) override;
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override;
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override;

private:
    // The copier's Alias, or its Name when the alias is empty, and its address.
    HRESULT ScannerOf(std::string& name, std::string& address);

    CComPtr<IVarnoXBCopier> m_pCopier;
    DWORD m_dwCookie = 0;
    bool m_bSaved = false;
    std::optional<long> completed_;
};

} // namespace quarrine
