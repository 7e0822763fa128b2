// The profile forms of a web-service copier: its get_information answer's httpProfile node describes, per
// operation, the form's url, its method (action), its submit value and its fields (param-name), each field
// an element named by a token whose text is the field's name.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "XmlDom.h"
#include "com/combstr.h"
#include "com/comptr.h"
#include "messaging/http_request_gen.h"
#include "messaging/mfp_msg_bldr_http.h"

namespace ondrisk {

// The bytes as a form value: every byte but ASCII letters, digits and "-._~" written "%" and two
// upper-case hexadecimal digits.
std::string PercentEncodeUtf8(std::string_view bytes);

// The httpProfile section of an operation in a save (profile-add, -update, -del by opcode 1, 2, 3) or in a
// delete pass (profile-del for 0, 2, 3); empty for any other. The delete pass's method and action take
// profile-add for opcode 1.
std::string_view WebServiceSection(LONG operation, bool deleteMode, bool forMethod);

// CHTTPRequestGen on the httpProfile node: the web-service tokens and forms.
class CWebServiceRequestGen : public QVR::CHTTPRequestGen {
public:
    // The nodes stay owned by the caller and must outlive the generator.
    CWebServiceRequestGen(IXMLDOMNode* httpProfile, IXMLDOMNode* profile,
                          IXMLDOMDocument* applicationDocument);

    // profile-name, profile-sort, profile-path, host-ip, host-port, ftp-username, ftp-password, BUTTONDEL,
    // BUTTONADD.
    void InitTokenTable() override;
    // Every param-name field in order, "name=value" joined by "&", each value UTF-8 and percent-encoded,
    // then "&action=" and the section's submit text; none without a section for the operation.
    std::optional<QVR::FormBody> Generate(LONG operation, bool deleteMode) override;
    // The section's action upper-cased; null without one.
    CComBSTR GetMethod(LONG operation, bool deleteMode) override;

    std::optional<QVR::FormBody> GenerateWebServiceForm(LONG operation) { return Generate(operation, false); }
    std::optional<QVR::FormBody> GenerateWebServiceDeleteForm(LONG operation) {
        return Generate(operation, true);
    }
    CComBSTR GetWebServiceMethod(LONG operation) { return GetMethod(operation, false); }
    CComBSTR GetWebServiceDeleteMethod(LONG operation) { return GetMethod(operation, true); }

private:
    IXMLDOMNode* httpProfile_;
};

// CMFPMsgBldrHttp on the httpProfile node: the messages' urls and actions from its sections, the bodies
// from CWebServiceRequestGen.
class CWebServiceMsgBldr : public QVR::CMFPMsgBldrHttp {
public:
    CWebServiceMsgBldr(IXMLDOMNode* httpProfile, std::u16string_view baseUrl, std::u16string_view user,
                       std::u16string_view password);

    // The section's url without one leading "/"; its action as written.
    CComBSTR GetFormUrl(LONG operation, bool deleteMode) override;
    CComBSTR GetFormAction(LONG operation, bool deleteMode) override;

protected:
    std::unique_ptr<QVR::CHTTPRequestGen> CreateGenerator(IXMLDOMNode* profile,
                                                          IXMLDOMDocument* applicationDocument) override;

private:
    CComPtr<IXMLDOMNode> httpProfile_;
};

} // namespace ondrisk
