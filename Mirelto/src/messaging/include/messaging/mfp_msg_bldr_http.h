// CMFPMsgBldrHttp: the builder of form posts, from the HTTPPROFILE entries of the copier description.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "XmlDom.h"
#include "com/combstr.h"
#include "com/comptr.h"
#include "messaging/http_request_gen.h"
#include "messaging/mfp_msg_bldr.h"

namespace QVR {

class CMFPMsgBldrHttp : public CMFPMsgBldr {
public:
    // copierDescription: a node inside the copier description document, held for the builder's life;
    // baseUrl: the copier's address ending in "/"; user, password: for the copier's web server.
    CMFPMsgBldrHttp(IXMLDOMNode* copierDescription, std::u16string_view baseUrl, std::u16string_view user,
                    std::u16string_view password);

    // One batch per operation ADD, UPDATE, DELETE that has desktop profiles, sequence numbers counted over
    // all batches from 1, the total being SelectDesktopProfilesForSave.
    LONG BuildSaveMessages(IXMLDOMNode* profiles, IXMLDOMDocument* applicationDocument) override;
    // The same over DELETE, NOOP, UPDATE, every one posted with the DELETE form.
    LONG BuildDeleteMessages(IXMLDOMNode* profiles, IXMLDOMDocument* applicationDocument) override;

    // One message per profile of the list, in order, numbered from firstSequence. A message whose form
    // cannot be filled (FormValueError) is made failed, with the error's code and text.
    std::unique_ptr<CMFPMsgBatch> BuildBatch(LONG operation, IXMLDOMNodeList* profiles,
                                             IXMLDOMDocument* applicationDocument, LONG firstSequence,
                                             LONG total, bool deleteMode);
    // The form's path without one leading "/", and its action; null when the description has none.
    virtual CComBSTR GetFormUrl(LONG operation, bool deleteMode);
    virtual CComBSTR GetFormAction(LONG operation, bool deleteMode);

protected:
    // The generator of one profile's form, its token table not yet filled.
    virtual std::unique_ptr<CHTTPRequestGen> CreateGenerator(IXMLDOMNode* profile,
                                                             IXMLDOMDocument* applicationDocument);

private:
    LONG Build(IXMLDOMNode* profiles, IXMLDOMDocument* applicationDocument, LONG total,
               const std::array<LONG, 3>& operations, bool deleteMode);
    std::unique_ptr<CMFPMsg> BuildMessage(IXMLDOMNode* profile, IXMLDOMDocument* applicationDocument,
                                          const std::u16string& url, LONG operation, LONG sequence,
                                          LONG total, bool deleteMode);

    std::u16string baseUrl_;
    std::u16string user_;
    std::u16string password_;
    CComPtr<IXMLDOMNode> description_;
};

} // namespace QVR
