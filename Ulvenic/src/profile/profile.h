// CVarnoXBProfileT: the class template of the two profile classes, a live view on one profile element of the
// application document. Every call finds the element anew through the context the construct hook made, and
// reads or writes it at the moment of the call. T says whether it presents local profiles
// (T::isLocalProfile), which have no opcode.
#pragma once

#include <memory>
#include <type_traits>

#include "UlvenicInternal.h"
#include "XBSDKLib.h"
#include "XBSDKLib_dispatch.h"
#include "com/comcoclass.h"
#include "com/dispatch_impl.h"
#include "com/objectroot.h"
#include "com/supporterrorinfoimpl.h"
#include "errors/error_reporter.h"
#include "framework/class_factory.h"
#include "framework/com_guard.h"
#include "framework/notify_impl.h"
#include "framework/object_base.h"
#include "framework/xml.h"
#include "profile/change_checks.h"
#include "profile/profile_element.h"
#include "profile/profile_keywords.h"
#include "properties/properties.h"
#include "property_element/child_element.h"

namespace ulvenic {

// The construct hook's refusals, as HRESULTs (a positive code would pass every caller's failure test).
inline constexpr HRESULT profileAlreadyBound = HRESULT_FROM_WIN32(1247);      // ERROR_ALREADY_INITIALIZED
inline constexpr HRESULT profileElementIncomplete = HRESULT_FROM_WIN32(1114); // ERROR_DLL_INIT_FAILED

template <class T, const CLSID* pclsid>
class CVarnoXBProfileT : public CComObjectRootEx<CComSingleThreadModel>,
                         public CComCoClass<T, pclsid>,
                         public ISupportErrorInfoImpl<&IID_IVarnoXBProfile>,
                         public IDispatchImpl<IVarnoXBProfile>,
                         public IVarnoXBProfileInternal,
                         public QVR::IVarnoXBNotifyImpl<T>,
                         public QVR::CXBObjectBase<T>,
                         public QVR::CVarnoXBErrReporter<T, pclsid, &IID_IVarnoXBProfile> {
public:
    using Reporter = QVR::CVarnoXBErrReporter<T, pclsid, &IID_IVarnoXBProfile>;

    DECLARE_CLASSFACTORY_EX(QVR::CXBClassFactory<T>)
    BEGIN_COM_MAP(CVarnoXBProfileT)
    COM_INTERFACE_ENTRY(ISupportErrorInfo)
    COM_INTERFACE_ENTRY(IVarnoXBNotify)
    COM_INTERFACE_ENTRY(IVarnoXBProfile)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY(IVarnoXBProfileInternal)
    COM_INTERFACE_ENTRY(IExternalConnection)
    END_COM_MAP()

    // Binds once: the element must exist (reported), have a name and a properties child.
    HRESULT OnConstruct() override {
        if (xml_)
            return profileAlreadyBound;
        return QVR::CatchHResult([&] {
            xml_ = std::make_unique<QVR::CXML>(this->m_spDocument, this->m_bstrPath.utf8());
            if (!xml_->Exists())
                return Reporter::ReportErrorRet(TLB_QVR_E_INVALID_OBJ, TLB_QVR_E_INVALID_OBJ);
            const CComPtr<IXMLDOMNode> element = xml_->GetCurrentNode();
            if (ProfileAttribute(element, u"name").Length() == 0 ||
                !FirstChildElement(element, u"properties"))
                return profileElementIncomplete;
            return S_OK;
        });
    }
    void OnRelease() override { xml_.reset(); }

    // IVarnoXBProfile
    HRESULT get_Name(BSTR* name) override {
        return Read(name, [&](IXMLDOMNode* element) { *name = ProfileAttribute(element, u"name").Detach(); });
    }
    HRESULT get_PropertiesAsXML(BSTR* xml) override {
        return Read(xml, [&](IXMLDOMNode* element) { *xml = PropertiesAsXml(element).Detach(); });
    }
    HRESULT get_Properties(IVarnoXBProperties** properties) override {
        return Read(properties, [&](IXMLDOMNode* element) {
            CComPtr<IXMLDOMDocument> document;
            tessaly::com::throwIfFailed(element->get_ownerDocument(&document));
            CComPtr<IXMLDOMElement> root;
            if (!document || document->get_documentElement(&root) != S_OK || !root)
                throw tessaly::com::ComError(E_FAIL);
            CComBSTR path(this->m_bstrPath);
            path += u"/properties";
            tessaly::com::throwIfFailed(QVR::CXBClassFactory<CVarnoXBProperties>::CreateXBObject(
                root, path, static_cast<IVarnoXBProfile*>(this), FALSE, IID_IVarnoXBProperties,
                reinterpret_cast<void**>(properties)));
        });
    }
    // The sheet is the same whether it is asked for reading or for editing.
    HRESULT get_Stylesheet(VARIANT_BOOL, BSTR* sheet) override {
        return Read(sheet, [&](IXMLDOMNode* element) {
            *sheet = ProfileStylesheet(ProfileAttribute(element, u"name").view()).Detach();
        });
    }
    HRESULT get_Type(QvrProfileType* type) override {
        return Read(type, [&](IXMLDOMNode* element) {
            *type = ProfileTypeFromKeyword(ProfileAttribute(element, u"profiletype").utf8());
        });
    }
    HRESULT get_Parent(IDispatch** parent) override {
        return this->GetParentObject(IID_IDispatch, reinterpret_cast<void**>(parent));
    }
    // S_FALSE, leaving the value as it is, for a profile that lies in no copier.
    HRESULT get_Opcode(QvrProfileOpcode* opcode) override {
        if constexpr (T::isLocalProfile)
            return E_NOTIMPL;
        if (!opcode)
            return E_POINTER;
        return QVR::CatchHResult([&] {
            const CComPtr<IXMLDOMNode> element = Element();
            if (!LiesInCopier(element))
                return S_FALSE;
            *opcode = OpcodeFromKeyword(ProfileAttribute(element, u"opcode").utf8());
            return S_OK;
        });
    }
    // Any opcode replaces any other; one outside the keywords writes empty text, which reads as NOOP.
    HRESULT put_Opcode(QvrProfileOpcode opcode) override {
        if constexpr (T::isLocalProfile)
            return E_NOTIMPL;
        return QVR::CatchHResult([&] {
            const CComPtr<IXMLDOMNode> element = Element();
            if (!LiesInCopier(element))
                return S_FALSE;
            this->SetAttribute(element, "opcode", OpcodeKeyword(opcode));
            return S_OK;
        });
    }
    HRESULT get_errNb(BSTR* number) override {
        return Read(number, [&](IXMLDOMNode* element) {
            *number = ProfileAttribute(element, u"save_err_nb").Detach();
        });
    }

    // IVarnoXBProfileInternal
    HRESULT GetXPath(BSTR* path) override {
        if (!path)
            return E_POINTER;
        *path = nullptr;
        return this->m_bstrPath.Length() ? this->m_bstrPath.CopyTo(path) : S_OK;
    }
    HRESULT CloneElement(IDispatch** element) override {
        if (!element)
            return E_POINTER;
        *element = nullptr;
        return QVR::CatchHResult([&] {
            CComPtr<IXMLDOMNode> node;
            const HRESULT selected = this->GetNodeOfPath(&node);
            if (FAILED(selected))
                return selected;
            if (!node)
                return static_cast<HRESULT>(TLB_QVR_E_INVALIDOBJ);
            CComPtr<IXMLDOMNode> copy;
            tessaly::com::throwIfFailed(node->cloneNode(VARIANT_TRUE, &copy));
            return copy->QueryInterface(element);
        });
    }

    // IVarnoXBNotify: the class's change rules.
    HRESULT OnBeforeChange(BSTR name, VARIANT value) override {
        return static_cast<T*>(this)->OnBeforePropertyChange(name, value);
    }
    HRESULT OnAfterChange(BSTR name, VARIANT value) override {
        return static_cast<T*>(this)->OnAfterPropertyChange(name, value);
    }

protected:
    ~CVarnoXBProfileT() = default;

    // The answer to a change that a check let pass (S_OK) or refused (its report made).
    static HRESULT AnswerCheck(const CheckResult& check) {
        if (!check)
            return S_OK;
        if (check->report && check->insert.empty())
            Reporter::ReportError(check->report);
        else if (check->report)
            Reporter::ReportError(check->report, check->insert);
        return check->result;
    }
    // The element when it can be found, else null.
    CComPtr<IXMLDOMElement> FoundElement() const {
        CComPtr<IXMLDOMElement> element;
        if (this->GetNode(&element) != S_OK)
            element.Release();
        return element;
    }

    // The element after the usual checks: never bound and gone are reported and raised.
    CComPtr<IXMLDOMNode> Element() const {
        if (!xml_)
            throw tessaly::com::ComError(
                Reporter::ReportErrorRet(TLB_QVR_E_OBJ_NOT_INIT, TLB_QVR_E_OBJ_NOT_INIT));
        if (!xml_->Exists())
            throw tessaly::com::ComError(
                Reporter::ReportErrorRet(TLB_QVR_E_INVALID_OBJ, TLB_QVR_E_INVALID_OBJ));
        return xml_->GetCurrentNode();
    }

private:
    // An accessor: the out pointer, the usual checks, then read(element).
    template <class Out, class Reader>
    HRESULT Read(Out* out, Reader read) {
        if (!out)
            return E_POINTER;
        if constexpr (std::is_pointer_v<Out>)
            *out = nullptr;
        return QVR::CatchHResult([&] {
            read(Element());
            return S_OK;
        });
    }

    std::unique_ptr<QVR::CXML> xml_;
};

} // namespace ulvenic
