// The document objects of the FTP receive service in a test's own apartment: a document with a service
// element, the class objects of the account, collection and filter classes registered in the process, and a
// stand-in for the service above them that records the announcements it hears and can refuse them.
#pragma once

#include <functional>
#include <ostream>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "XBSDKInternal.h"
#include "XBSDKLib.h"
#include "XBSDKLib_dispatch.h"
#include "accounts/varno_xb_ftp_account.h"
#include "accounts/varno_xb_ftp_accounts.h"
#include "com/comobject.h"
#include "com/dispatch_impl.h"
#include "com/errorinfo.h"
#include "com/registration.h"
#include "com/runtime.h"
#include "com/safearray.h"
#include "com_fixture.h"
#include "errors/report.h"
#include "filters/varno_xb_ftp_ext_filter.h"
#include "filters/varno_xb_ftp_ip_filter.h"
#include "xml/dom.h"

namespace casperon::testing {

// What the service hears: the change id and what it reads through the object it is given, as the service
// pushes it to the FTP server (the account's name, password and folders; the filter's mode).
class ServiceStandIn : public CComObjectRootEx<CComSingleThreadModel>,
                       public IDispatchImpl<IVarnoXBService>,
                       public IVarnoXBNotify {
public:
    BEGIN_COM_MAP(ServiceStandIn)
    COM_INTERFACE_ENTRY(IVarnoXBService)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY(IVarnoXBNotify)
    END_COM_MAP()

    HRESULT get_ID(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_Properties(IVarnoXBProperties**) override { return E_NOTIMPL; }
    HRESULT get_url(BSTR*) override { return E_NOTIMPL; }
    HRESULT Start() override { return E_NOTIMPL; }
    HRESULT Stop() override { return E_NOTIMPL; }
    HRESULT Status(QvrServiceStatus*) override { return E_NOTIMPL; }
    HRESULT get_Parent(IDispatch** parent) override {
        *parent = nullptr;
        return S_OK;
    }
    HRESULT get_visible(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT put_visible(VARIANT_BOOL) override { return E_NOTIMPL; }

    HRESULT OnBeforeChange(BSTR, VARIANT) override { return S_OK; }
    HRESULT OnAfterChange(BSTR id, VARIANT value) override {
        std::string heard = tessaly::com::toUtf8(tessaly::com::view(id));
        CComPtr<IVarnoXBFTPAccount> account;
        CComPtr<IVarnoXBFTPFilter> filter;
        if (value.vt == VT_DISPATCH && value.pdispVal &&
            SUCCEEDED(
                value.pdispVal->QueryInterface(IID_IVarnoXBFTPAccount, reinterpret_cast<void**>(&account))))
            heard += " " + Describe(account);
        if (value.vt == VT_DISPATCH && value.pdispVal &&
            SUCCEEDED(
                value.pdispVal->QueryInterface(IID_IVarnoXBFTPFilter, reinterpret_cast<void**>(&filter))))
            heard += " mode " + ModeOf(filter);
        heard_.push_back(heard);
        if (SUCCEEDED(answer))
            return answer;
        // As the service does: its own report first.
        QVR::ReportError(TLB_QVR_E_FTPFAILEDTOSETUSERS, CLSID_VarnoXBService, IID_IVarnoXBService);
        return answer;
    }
    HRESULT OnLoadNotify(BOOL*) override { return S_OK; }
    HRESULT OnSaveNotify(BOOL*) override { return S_OK; }

    // The announcements heard since the last call.
    std::vector<std::string> Heard() { return std::exchange(heard_, {}); }

    // S_OK hears, a failure refuses after its report, S_FALSE refuses silently.
    HRESULT answer = S_OK;

private:
    static std::string Describe(IVarnoXBFTPAccount* account) {
        CComBSTR user, password;
        CComVariant folders, perms, aliases;
        account->get_User(&user);
        account->get_Password(&password);
        std::string text = user.utf8() + ":" + password.utf8();
        if (FAILED(account->GetUserDirList(&folders, &perms, &aliases)))
            return text + " (no list)";
        LONG upper = -1;
        SafeArrayGetUBound(aliases.parray, 1, &upper);
        for (LONG i = 0; i <= upper; ++i) {
            BSTR alias = nullptr, folder = nullptr;
            LONG perm = 0;
            SafeArrayGetElement(aliases.parray, &i, &alias);
            SafeArrayGetElement(folders.parray, &i, &folder);
            SafeArrayGetElement(perms.parray, &i, &perm);
            text += ":" + tessaly::com::toUtf8(tessaly::com::view(alias)) + "=" +
                    tessaly::com::toUtf8(tessaly::com::view(folder)) + "=" + std::to_string(perm);
            SysFreeString(alias);
            SysFreeString(folder);
        }
        return text;
    }
    std::string ModeOf(IVarnoXBFTPFilter* filter) {
        QvrFtpSecurityMode mode = qvrFtpSecurityMode_Allow;
        for (const auto type : {qvrFtpFilterType_exts, qvrFtpFilterType_ips})
            if (filter->get_FilterMode(type, &mode) == S_OK)
                return std::to_string(mode);
        return "?";
    }

    std::vector<std::string> heard_;
};

// One entry of the thread's ErrorInfos chain.
struct ChainEntry {
    std::string code;
    std::string source;
    std::string description;
    bool operator==(const ChainEntry&) const = default;
    friend void PrintTo(const ChainEntry& entry, std::ostream* out) {
        *out << entry.code << " " << entry.source << " \"" << entry.description << "\"";
    }
};

// The chain of the thread's error information, oldest first, taken from the thread; empty without one.
inline std::vector<ChainEntry> TakeChain() {
    CComPtr<IErrorInfo> info;
    std::vector<ChainEntry> chain;
    if (GetErrorInfo(0, &info) != S_OK || !info)
        return chain;
    CComBSTR description;
    info->GetDescription(&description);
    const std::string xml = description.utf8();
    static const std::regex entry("<ErrorInfo>.*?<HR>([^<]*)</HR>.*?<Source>([^<]*)</Source>.*?"
                                  "<Description>([^<]*)</Description>.*?</ErrorInfo>");
    for (auto it = std::sregex_iterator(xml.begin(), xml.end(), entry); it != std::sregex_iterator(); ++it)
        chain.push_back({(*it)[1], (*it)[2], (*it)[3]});
    return chain;
}

// The codes of the chain, oldest first.
inline std::vector<std::string> TakeChainCodes() {
    std::vector<std::string> codes;
    for (const auto& entry : TakeChain())
        codes.push_back(entry.code);
    return codes;
}

// An entry that a class's own report makes: its text with the code appended.
inline ChainEntry ReportEntry(const char* source, const char* code, const std::string& text) {
    return {code, source, text + " (" + code + ")"};
}

// One failure of a member of I: the code it answers and the chain the caller reads.
template <class I>
struct FailureCase {
    const char* what;
    std::function<HRESULT(I*)> call;
    HRESULT answered;
    std::vector<ChainEntry> chain;
};

class DocumentObjectsTest : public ApartmentTest {
protected:
    void SetUp() override {
        ApartmentTest::SetUp();
        ASSERT_EQ(tessaly::xml::createDomDocument(CLSID_FreeThreadedDOMDocument30, IID_IXMLDOMDocument,
                                                  reinterpret_cast<void**>(&document)),
                  S_OK);
        RegisterClass<CVarnoXBFTPAccount>(CLSID_VarnoXBFTPAccount);
        RegisterClass<CVarnoXBFTPAccounts>(CLSID_VarnoXBFTPAccounts);
        RegisterClass<CVarnoXBFTPExtFilter>(CLSID_VarnoXBFTPExtFilter);
        RegisterClass<CVarnoXBFTPIPFilter>(CLSID_VarnoXBFTPIPFilter);
        ASSERT_EQ(CComObject<ServiceStandIn>::CreateInstance(&service), S_OK);
        held = static_cast<IVarnoXBService*>(service);
    }
    void TearDown() override {
        for (const auto& [clsid, cookie] : cookies_)
            CoRevokeClassObject(cookie);
        held.Release();
        document.Release();
        ApartmentTest::TearDown();
    }

    // The service element's children; the FTP folder's texts as given.
    void Load(std::string_view serviceChildren, std::string_view copierdata = "") {
        const std::string xml = "<casperon version='3.2.10'><services><service serviceID='ftp' name='ftp'>" +
                                std::string(serviceChildren) + "</service></services><copierdata>" +
                                std::string(copierdata) + "</copierdata></casperon>";
        VARIANT_BOOL loaded = VARIANT_FALSE;
        ASSERT_EQ(document->loadXML(CComBSTR(xml), &loaded), S_OK);
        ASSERT_EQ(loaded, VARIANT_TRUE) << xml;
    }
    // A new object of the class on the path below the service element, with the service stand-in above it.
    template <class I>
    HRESULT Create(REFCLSID clsid, std::string_view path, CComPtr<I>& object) {
        object.Release();
        CComPtr<IVarnoXBClassFactory> factory;
        const HRESULT hr = CoGetClassObject(clsid, CLSCTX_INPROC_SERVER, nullptr, IID_IVarnoXBClassFactory,
                                            reinterpret_cast<void**>(&factory));
        if (FAILED(hr))
            return hr;
        return factory->CreateInstance(
            nullptr, document, CComBSTR("/casperon/services/service[@serviceID='ftp']/" + std::string(path)),
            held, FALSE, __uuidof(I), reinterpret_cast<void**>(&object));
    }
    // The XML of the node the path selects, empty when none.
    std::string Xml(std::string_view xpath) const {
        CComPtr<IXMLDOMNode> node;
        document->selectSingleNode(CComBSTR(xpath), &node);
        CComBSTR text;
        if (node)
            node->get_xml(&text);
        return text.utf8();
    }
    // Each failure answers its code and leaves its chain, and changes and announces nothing.
    template <class I>
    void ExpectFailures(I* object, const std::vector<FailureCase<I>>& cases) {
        for (const auto& c : cases) {
            const std::string before = Stamped();
            EXPECT_EQ(c.call(object), c.answered) << c.what;
            EXPECT_EQ(TakeChain(), c.chain) << c.what;
            EXPECT_EQ(Stamped(), before) << c.what;
            EXPECT_TRUE(service->Heard().empty()) << c.what;
        }
    }
    // The document without the framework's stamps, for comparisons before and after.
    std::string Stamped() const {
        static const std::regex stamp(" compile_stamp=\"[^\"]*\"");
        return std::regex_replace(Xml("/"), stamp, "");
    }

    // The class object goes: no more objects of the class can be made.
    void RevokeClass(REFCLSID clsid) {
        for (auto it = cookies_.begin(); it != cookies_.end(); ++it)
            if (it->first == clsid) {
                CoRevokeClassObject(it->second);
                cookies_.erase(it);
                return;
            }
    }

    CComPtr<IXMLDOMDocument> document;
    CComObject<ServiceStandIn>* service = nullptr;
    CComPtr<IVarnoXBService> held;

private:
    // The class object in the process and the class's ProgIDs, by which reports name it.
    template <class T>
    void RegisterClass(REFCLSID clsid) {
        ASSERT_EQ(tessaly::com::registerClass(clsid, *T::GetRegistration(),
                                              tessaly::com::ServerKind::InProcess, u"/nonexistent", true),
                  S_OK);
        CComPtr<IUnknown> factory;
        ASSERT_EQ(T::template _ClassFactoryCreatorClass<true>::CreateInstance(
                      nullptr, IID_IUnknown, reinterpret_cast<void**>(&factory)),
                  S_OK);
        DWORD cookie = 0;
        ASSERT_EQ(CoRegisterClassObject(clsid, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
                  S_OK);
        cookies_.emplace_back(clsid, cookie);
    }
    std::vector<std::pair<CLSID, DWORD>> cookies_;
};

} // namespace casperon::testing
