// A caller's document that takes no text: loadXML refuses whatever it is given. Nothing else of it is used.
#pragma once

#include "XmlDom.h"
#include "com/dispatch.h"

namespace soap_test {

class RefusingDocument final : public IXMLDOMDocument {
public:
    RefusingDocument() = default;
    virtual ~RefusingDocument() = default;
    // On the test's stack: the count is never the object's life.
    ULONG AddRef() override { return 2; }
    // Never 0, since that would tell the caller that the object is gone while the test still reads
    // its count.
    ULONG Release() override { return 1; }
    HRESULT QueryInterface(REFIID riid, void** out) override {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        // IXMLDOMDocument derives from IXMLDOMNode, that from IDispatch and that from IUnknown, so
        // one pointer serves all four. Any other interface gets E_NOINTERFACE with the output
        // already null.
        if (riid != IID_IUnknown && riid != IID_IDispatch && riid != IID_IXMLDOMNode &&
            riid != IID_IXMLDOMDocument)
            return E_NOINTERFACE;
        *out = static_cast<IXMLDOMDocument*>(this);
        // COM asks for an AddRef with a pointer handed out; here it would change nothing, as no
        // count is kept.
        return S_OK;
    }
    // The four IDispatch methods fail, so the object can be used through its vtable but not by
    // name.
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return E_NOTIMPL;
    }

    // Refuses the way a parser does with text that is not well formed: S_FALSE and a false flag.
    // S_FALSE passes SUCCEEDED, so a caller that tests only for failure codes would take the
    // refusal for success.
    HRESULT loadXML(BSTR, VARIANT_BOOL* success) override {
        ++offered;
        if (success)
            *success = VARIANT_FALSE;
        return S_FALSE;
    }
    // Counts each loadXML call, whatever the text, so a test can tell a refused document from one
    // that was never offered an answer.
    int offered = 0;

    // From here on the overrides exist because a pure virtual left open would make the class
    // abstract. They leave their output parameters unwritten, so a caller must test the result
    // before it reads one.
    HRESULT get_nodeName(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_nodeValue(VARIANT*) override { return E_NOTIMPL; }
    HRESULT put_nodeValue(VARIANT) override { return E_NOTIMPL; }
    HRESULT get_nodeType(DOMNodeType*) override { return E_NOTIMPL; }
    HRESULT get_parentNode(IXMLDOMNode**) override { return E_NOTIMPL; }
    HRESULT get_childNodes(IXMLDOMNodeList**) override { return E_NOTIMPL; }
    HRESULT get_firstChild(IXMLDOMNode**) override { return E_NOTIMPL; }
    HRESULT get_lastChild(IXMLDOMNode**) override { return E_NOTIMPL; }
    HRESULT get_previousSibling(IXMLDOMNode**) override { return E_NOTIMPL; }
    HRESULT get_nextSibling(IXMLDOMNode**) override { return E_NOTIMPL; }
    HRESULT get_attributes(IXMLDOMNamedNodeMap**) override { return E_NOTIMPL; }
    HRESULT insertBefore(IXMLDOMNode*, VARIANT, IXMLDOMNode**) override { return E_NOTIMPL; }
    HRESULT replaceChild(IXMLDOMNode*, IXMLDOMNode*, IXMLDOMNode**) override { return E_NOTIMPL; }
    HRESULT removeChild(IXMLDOMNode*, IXMLDOMNode**) override { return E_NOTIMPL; }
    HRESULT appendChild(IXMLDOMNode*, IXMLDOMNode**) override { return E_NOTIMPL; }
    HRESULT hasChildNodes(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT get_ownerDocument(IXMLDOMDocument**) override { return E_NOTIMPL; }
    HRESULT cloneNode(VARIANT_BOOL, IXMLDOMNode**) override { return E_NOTIMPL; }
    HRESULT get_nodeTypeString(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_text(BSTR*) override { return E_NOTIMPL; }
    HRESULT put_text(BSTR) override { return E_NOTIMPL; }
    HRESULT get_xml(BSTR*) override { return E_NOTIMPL; }
    HRESULT transformNode(IXMLDOMNode*, BSTR*) override { return E_NOTIMPL; }
    HRESULT selectNodes(BSTR, IXMLDOMNodeList**) override { return E_NOTIMPL; }
    // E_NOTIMPL is a failure code, unlike the S_FALSE of a search without a match.
    HRESULT selectSingleNode(BSTR, IXMLDOMNode**) override { return E_NOTIMPL; }
    HRESULT get_namespaceURI(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_prefix(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_baseName(BSTR*) override { return E_NOTIMPL; }
    HRESULT transformNodeToObject(IXMLDOMNode*, VARIANT) override { return E_NOTIMPL; }
    // A root check such as hasRoot in the cache code treats this failure as a document without
    // root.
    HRESULT get_documentElement(IXMLDOMElement**) override { return E_NOTIMPL; }
    HRESULT putref_documentElement(IXMLDOMElement*) override { return E_NOTIMPL; }
    HRESULT createElement(BSTR, IXMLDOMElement**) override { return E_NOTIMPL; }
    HRESULT createDocumentFragment(IXMLDOMDocumentFragment**) override { return E_NOTIMPL; }
    HRESULT createTextNode(BSTR, IXMLDOMText**) override { return E_NOTIMPL; }
    HRESULT createComment(BSTR, IXMLDOMComment**) override { return E_NOTIMPL; }
    HRESULT createCDATASection(BSTR, IXMLDOMCDATASection**) override { return E_NOTIMPL; }
    HRESULT createProcessingInstruction(BSTR, BSTR, IXMLDOMProcessingInstruction**) override {
        return E_NOTIMPL;
    }
    HRESULT createAttribute(BSTR, IXMLDOMAttribute**) override { return E_NOTIMPL; }
    HRESULT createNode(VARIANT, BSTR, BSTR, IXMLDOMNode**) override { return E_NOTIMPL; }
    HRESULT get_parseError(IXMLDOMParseError**) override { return E_NOTIMPL; }
    HRESULT get_async(VARIANT_BOOL*) override { return E_NOTIMPL; }
    // A caller that sets parse options first must carry on past these failures for its loadXML
    // call to be counted.
    HRESULT put_async(VARIANT_BOOL) override { return E_NOTIMPL; }
    // Neither load nor save touches a file, so text can be offered to this document through
    // loadXML only.
    HRESULT load(VARIANT, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT save(VARIANT) override { return E_NOTIMPL; }
    HRESULT get_preserveWhiteSpace(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT put_preserveWhiteSpace(VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT get_validateOnParse(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT put_validateOnParse(VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT get_resolveExternals(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT put_resolveExternals(VARIANT_BOOL) override { return E_NOTIMPL; }
};

} // namespace soap_test
