/*
 * Creates and maintains the server's XML document through COM DOM calls. The constructor loads a
 * small skeleton, and later edits go through document_ and root_, a cached pointer to the document
 * element that has to be refreshed when the content is swapped. New elements are built detached
 * and then appended. Helpers throw ComError; AddDefaultServices and ReplaceContent catch it and
 * answer an HRESULT instead. EnsureCollectionNode takes the mutex itself, while TakeContent counts
 * on its caller for it.
 */
#include "document/application_document.h"

#include <array>

#include "XBSDKLib.h"
#include "com/combstr.h"
#include "com/comerror.h"
#include "com/comvariant.h"
#include "com/runtime.h"
#include "com/taskmem.h"
#include "document/document_nodes.h"
#include "framework/attributes.h"
#include "framework/registry_string.h"
#include "framework/system.h"
#include "xml/com_node.h"
#include "xml/document.h"
#include "xml/dom.h"
#include "xml/xpath_literal.h"

namespace casperon {

using tessaly::com::ComError;
using tessaly::com::throwIfFailed;

namespace {

// Given out with S_OK, so a caller of GetNodeXml tells a missing node by this text and not by the
// result code.
constexpr std::u16string_view kMissingNode = u"<Error>The node doesn't exist.</Error>";

// Accepts ASCII letters and "_" first, then also digits, "-" and ".". "snmpCommunityStrings"
// passes; "1st", "a/b", "a:b" and the empty name do not, which keeps XPath syntax out of
// CollectionPath.
bool IsPlainName(std::string_view name) {
    if (name.empty())
        return false;
    const auto letter = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    };
    if (!letter(name.front()))
        return false;
    for (const char c : name)
        if (!letter(c) && !(c >= '0' && c <= '9') && c != '-' && c != '.')
            return false;
    return true;
}

std::string AdaptersProgId() {
    LPOLESTR progId = nullptr;
    throwIfFailed(ProgIDFromCLSID(CLSID_VarnoXBAdapters, &progId));
    // The text is copied because the string from ProgIDFromCLSID belongs to the caller and goes
    // back through CoTaskMemFree.
    std::string text = tessaly::com::toUtf8(progId);
    CoTaskMemFree(progId);
    return text;
}

// The default value must not be empty here: SetObjectReference needs both the value and the
// default element, and AppendProperty leaves out an empty default.
void AppendAdaptersProperty(IXMLDOMDocument* document, IXMLDOMNode* properties) {
    const auto property =
        AppendProperty(document, properties,
                       {.name = "adapters", .type = "OBJECT", .value = "nics", .defaultValue = "nics"});
    SetObjectReference(property, AdaptersProgId(), "/casperon/services/%id%");
}

// The registry value HostID; E_FAIL (thrown) when the key does not open. A missing value gives an empty text.
std::string ReadHostId() {
    HKEY key = nullptr;
    // The handle is not used for reading. Opening the key only separates a key that does not open,
    // which throws, from a value that cannot be had, which becomes an empty text.
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, CComBSTR(kSdkKey), 0, KEY_READ, &key) != ERROR_SUCCESS)
        throw ComError(E_FAIL);
    RegCloseKey(key);
    return QVR::ReadRegistryString(HKEY_LOCAL_MACHINE, kSdkKey, "HostID").value_or(std::string());
}

} // namespace

CComPtr<IXMLDOMDocument2> CreateFreeThreadedDocument() {
    CComPtr<IXMLDOMDocument2> document;
    throwIfFailed(tessaly::xml::createDomDocument(CLSID_FreeThreadedDOMDocument30, IID_IXMLDOMDocument2,
                                                  reinterpret_cast<void**>(&document)));
    // MSXML 3 documents select with XSL Patterns unless told otherwise, while the paths used here
    // are XPath.
    throwIfFailed(document->setProperty(CComBSTR(u"SelectionLanguage"), CComVariant(u"XPath")));
    return document;
}

ApplicationDocument::ApplicationDocument(std::string_view version)
    : mutex_(kDocumentMutexName), document_(CreateFreeThreadedDocument()) {
    VARIANT_BOOL loaded = VARIANT_FALSE;
    // loadXML can report a parse failure through the flag alone, so both the code and the flag are
    // checked.
    throwIfFailed(document_->loadXML(CComBSTR(u"<casperon><profiledata></profiledata></casperon>"), &loaded));
    if (loaded != VARIANT_TRUE)
        throw ComError(E_FAIL);
    CComPtr<IXMLDOMProcessingInstruction> declaration;
    throwIfFailed(document_->createProcessingInstruction(
        CComBSTR(u"xml"), CComBSTR(u"version='1.0' encoding='ISO-8859-1'"), &declaration));
    // root_ has to be set before the insertion, which uses it as the reference node to put the
    // declaration in front of.
    RefreshRoot();
    CComPtr<IXMLDOMNode> inserted;
    throwIfFailed(document_->insertBefore(declaration, CComVariant(root_.p), &inserted));
    QVR::SetNodeAttribute(root_, "version", version);
}

// Without this call after a swap, root_ would go on pointing at the element of the old content.
void ApplicationDocument::RefreshRoot() {
    CComPtr<IXMLDOMElement> root;
    throwIfFailed(document_->get_documentElement(&root));
    if (!root)
        throw ComError(E_FAIL);
    root_ = root;
}

void ApplicationDocument::TakeContent(IXMLDOMDocument* source) {
    try {
        // Works on the engine's nodes beneath the COM wrappers. The engine throws its own error
        // type, translated below so that callers meet ComError only from this step.
        tessaly::xml::Document target =
            tessaly::xml::Document::fromNode(tessaly::xml::com::engineNodeOf(document_));
        tessaly::xml::Document taken =
            tessaly::xml::Document::fromNode(tessaly::xml::com::engineNodeOf(source));
        target.takeContent(taken);
    } catch (const tessaly::xml::Error& error) {
        throw ComError(tessaly::xml::com::hresultOf(error.code()), error.what());
    }
    RefreshRoot();
}

std::string ApplicationDocument::CollectionPath(std::string_view element, std::string_view name) {
    // The name is quoted below, but the element goes into the path as it stands and so must be
    // checked first. An empty name gives the path without a predicate.
    if (!IsPlainName(element))
        throw ComError(E_INVALIDARG);
    std::string path = std::string(kRootPath) + "/" + std::string(element);
    if (!name.empty())
        path += "[@name=" + tessaly::xml::quoteXPathLiteral(name) + "]";
    return path;
}

void ApplicationDocument::EnsureCollectionNode(std::string_view element, std::string_view name) {
    const CComBSTR path(CollectionPath(element, name));
    // Looks the path up anew at each call; it runs once without the mutex and once with it.
    const auto present = [&] {
        CComPtr<IXMLDOMNode> node;
        throwIfFailed(root_->selectSingleNode(path, &node));
        return node != nullptr;
    };
    // The usual case, an element that exists already, is answered without waiting for the mutex.
    if (present())
        return;
    const tessaly::os::NamedMutexLock lock(mutex_);
    if (!lock.owned())
        throw ComError(E_FAIL);
    // Another holder may have appended the element between the first look-up and the lock; without
    // this second look-up there would be two.
    if (present())
        return;
    const auto node = CreateElement(document_, element);
    // Set before the append, so the element never stands under the root without the name it is
    // looked up by.
    if (!name.empty())
        QVR::SetNodeAttribute(node, "name", name);
    CComPtr<IXMLDOMNode> appended;
    throwIfFailed(root_->appendChild(node, &appended));
}

// Makes no look-up for an existing "services" element: a second call appends a second subtree.
HRESULT ApplicationDocument::AddDefaultServices() {
    try {
        const auto services = CreateElement(document_, "services");
        QVR::SetNodeAttribute(services, "priority", "-30");
        const auto properties = AppendElement(document_, services, "properties");
        AppendElement(document_, services, "nics");
        // Read while the subtree is still detached, so a throw here drops the subtree with its
        // smart pointers.
        const std::string hostId = ReadHostId();
        AppendProperty(document_, properties,
                       {.name = "hostid", .type = "STRING", .value = hostId, .defaultValue = hostId});
        AppendAdaptersProperty(document_, properties);
        const auto service = AppendElement(document_, services, "service");
        const std::array<std::pair<std::string_view, std::string_view>, 5> attributes{{
            {"serviceID", "ftp"},
            {"name", "ftp"},
            {"priority", "-30"},
            {"GUID", "{B35E79E5-0BD6-4C75-AA64-309CFFB59070}"},
            {"notifyonload", "true"},
        }};
        for (const auto& [attribute, value] : attributes)
            QVR::SetNodeAttribute(service, attribute, value);
        CComPtr<IXMLDOMNode> appended;
        throwIfFailed(root_->appendChild(services, &appended));
        return S_OK;
    } catch (const ComError& error) {
        return error.hr();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT ApplicationDocument::GetNodeXml(std::u16string_view path, BSTR* xml) const {
    if (!xml)
        return E_POINTER;
    *xml = nullptr;
    // An empty path is no XPath expression, so the whole document is answered before any
    // selection.
    if (path.empty())
        return document_->get_xml(xml);
    const CComBSTR expression(path);
    // An XML name cannot begin with a digit, so XPath would reject such a path as a syntax error.
    // Answering here gives the missing-node text instead of a failure code.
    if (QVR::HasDigitLedStep(expression)) {
        *xml = CComBSTR(kMissingNode).Detach();
        return S_OK;
    }
    CComPtr<IXMLDOMNode> node;
    // A path that fails to evaluate answers its failure code and leaves the null set above in xml.
    if (const HRESULT hr = document_->selectSingleNode(expression, &node); FAILED(hr))
        return hr;
    if (!node) {
        *xml = CComBSTR(kMissingNode).Detach();
        return S_OK;
    }
    return node->get_xml(xml);
}

// The root element itself stays and only its children are exchanged, so root_ remains valid and
// needs no refresh. Of the attributes only the version is taken over.
HRESULT ApplicationDocument::ReplaceContent(std::u16string_view xml) {
    try {
        // The text is parsed into a separate document first; the root is untouched until parsing
        // has succeeded.
        const auto replacement = CreateFreeThreadedDocument();
        VARIANT_BOOL loaded = VARIANT_FALSE;
        if (FAILED(replacement->loadXML(CComBSTR(xml), &loaded)) || loaded != VARIANT_TRUE)
            return E_FAIL;
        CComPtr<IXMLDOMElement> source;
        throwIfFailed(replacement->get_documentElement(&source));
        if (!source)
            return E_FAIL;
        // Takes the first child again and again because each removal moves the next one up.
        // Release empties the pointer before its address is passed out again.
        for (CComPtr<IXMLDOMNode> child; SUCCEEDED(root_->get_firstChild(&child)) && child; child.Release()) {
            CComPtr<IXMLDOMNode> removed;
            throwIfFailed(root_->removeChild(child, &removed));
        }
        // Appending takes the child away from source, so the next first child is a new one and the
        // loop ends when source is empty.
        for (CComPtr<IXMLDOMNode> child; SUCCEEDED(source->get_firstChild(&child)) && child;
             child.Release()) {
            CComPtr<IXMLDOMNode> appended;
            throwIfFailed(root_->appendChild(child, &appended));
        }
        CComVariant version;
        // A missing attribute gives S_FALSE, which SUCCEEDED would let through; comparing with
        // S_OK keeps the root's present version in that case.
        if (source->getAttribute(CComBSTR(u"version"), &version) == S_OK)
            root_->setAttribute(CComBSTR(u"version"), version);
        return S_OK;
    } catch (const ComError& error) {
        return error.hr();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

} // namespace casperon
