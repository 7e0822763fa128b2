// The application document: the one XML document of the server, its default services subtree, the collection
// elements under its root and the two text helpers of the snapshot.
#pragma once

#include <string>
#include <string_view>

#include "XmlDom.h"
#include "com/comptr.h"
#include "com/types.h"
#include "os/named_mutex.h"

namespace casperon {

// Guards the sequences that add or replace elements of the document, across the processes of one data root.
inline constexpr std::string_view kDocumentMutexName = "VarnoXBMutexXML";
inline constexpr std::string_view kRootPath = "/casperon";
// Where the server's registration keeps the host identifier.
inline constexpr std::string_view kSdkKey = "SOFTWARE\\Varnolabs\\Ferravel\\QVR\\QVRSDK";

class ApplicationDocument {
public:
    // The declaration, then "casperon" with the version attribute, holding an empty "profiledata". DOM
    // failures throw ComError.
    explicit ApplicationDocument(std::string_view version);
    ApplicationDocument(const ApplicationDocument&) = delete;
    ApplicationDocument& operator=(const ApplicationDocument&) = delete;

    IXMLDOMDocument2* document() const noexcept { return document_; }
    IXMLDOMElement* root() const noexcept { return root_; }
    tessaly::os::NamedMutex& mutex() noexcept { return mutex_; }
    // Takes the document element anew, after a load replaced the document's content.
    void RefreshRoot();
    // Replaces the document's content by source's, which is left empty: the nodes themselves move, nothing is
    // copied. The caller holds the mutex. Failures throw ComError.
    void TakeContent(IXMLDOMDocument* source);

    // "/casperon/<element>[@name='<name>']", the name quoted as an XPath literal; E_INVALIDARG (thrown) for
    // an element that is no plain XML name.
    static std::string CollectionPath(std::string_view element, std::string_view name);

    // Makes sure that the element (with that name attribute when the name is not empty) exists under the
    // root. The mutex is held from the second look-up to the append; a wait that ends abandoned counts as
    // acquired. Failures, a failed wait among them, throw ComError.
    void EnsureCollectionNode(std::string_view element, std::string_view name);

    // Builds the whole "services" subtree apart from the document and appends it in one step, so that a
    // failure leaves the document without any part of it. E_FAIL when the registry key does not open.
    HRESULT AddDefaultServices();

    // The text of the whole document (empty path) or of the node the path selects; a missing node, or a path
    // with a step that begins with a digit, gives "<Error>The node doesn't exist.</Error>".
    HRESULT GetNodeXml(std::u16string_view path, BSTR* xml) const;

    // Replaces the root's children with those of the text's root and takes its version; E_FAIL and nothing
    // changed when the text does not parse.
    HRESULT ReplaceContent(std::u16string_view xml);

private:
    tessaly::os::NamedMutex mutex_;
    CComPtr<IXMLDOMDocument2> document_;
    CComPtr<IXMLDOMElement> root_;
};

// A new free-threaded document with XPath as its selection language; throws ComError.
CComPtr<IXMLDOMDocument2> CreateFreeThreadedDocument();

} // namespace casperon
