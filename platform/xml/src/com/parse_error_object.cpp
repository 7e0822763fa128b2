/*
 * Presents the details of a parse error as a COM object with read-only properties.
 * createParseError copies the error into a new object before handing it out, so a later load does
 * not change what the caller holds. The getters then pass that copy's fields through two small
 * helpers, one for numbers and one for texts.
 */
#include "parse_error_object.h"

#include "XmlDom_dispatch.h"
#include "boundary.h"
#include "com/comobject.h"
#include "com/dispatch_impl.h"
#include "com/threadmodel.h"

namespace tessaly::xml::com {

namespace {

class DomParseError : public CComObjectRootEx<CComMultiThreadModel>, public IDispatchImpl<IXMLDOMParseError> {
public:
    // Filled once by createParseError before any client has the object. No getter changes it, so
    // reading takes no lock.
    ParseError error;

    BEGIN_COM_MAP(DomParseError)
    COM_INTERFACE_ENTRY(IXMLDOMParseError)
    COM_INTERFACE_ENTRY(IDispatch)
    END_COM_MAP()

    HRESULT get_errorCode(LONG* out) override { return number(out, error.errorCode); }
    HRESULT get_url(BSTR* out) override { return text(out, error.url); }
    HRESULT get_reason(BSTR* out) override { return text(out, error.reason); }
    HRESULT get_srcText(BSTR* out) override { return text(out, error.srcText); }
    HRESULT get_line(LONG* out) override { return number(out, error.line); }
    HRESULT get_linepos(LONG* out) override { return number(out, error.linePos); }
    HRESULT get_filepos(LONG* out) override { return number(out, error.filePos); }

private:
    static HRESULT number(LONG* out, long value) {
        if (!out) {
            return E_POINTER;
        }
        *out = static_cast<LONG>(value);
        return S_OK;
    }
    // The lambda returns a copy of the text, and textOut turns it into the caller's BSTR.
    static HRESULT text(BSTR* out, const std::string& value) {
        return textOut(out, [&] { return value; });
    }
};

} // namespace

HRESULT createParseError(const ParseError& error, IXMLDOMParseError** out) {
    if (!out) {
        return E_POINTER;
    }
    *out = nullptr;
    CComObject<DomParseError>* object = nullptr;
    if (HRESULT hr = CComObject<DomParseError>::CreateInstance(&object); FAILED(hr)) {
        return hr;
    }
    object->error = error;
    // The object has no reference until this call, which adds the caller's. The error must
    // therefore be stored beforehand, as the object is public from here on.
    return object->QueryInterface(__uuidof(IXMLDOMParseError), reinterpret_cast<void**>(out));
}

} // namespace tessaly::xml::com
