/*
 * Exposes an engine document as a COM DOM document. Calls come in through the vtable or through
 * Invoke, run on the Document in document_, and leave as HRESULTs with error info where the call
 * is guarded. A load picks its reader from the variant's type and ends in finish, which settles
 * what get_parseError reports afterwards. createDocumentObject creates the object and must bind it
 * to a document before handing it out, since the methods that reach the engine dereference
 * document_ unchecked.
 */
#include "document_object.h"

#include <atomic>
#include <mutex>
#include <optional>

#include "XmlDom_dispatch.h"
#include "boundary.h"
#include "com/comobject.h"
#include "com/comptr.h"
#include "com/errorinfo.h"
#include "com/threadmodel.h"
#include "dispatch_chain.h"
#include "engine_node.h"
#include "node_members.h"
#include "os/atomic_file.h"
#include "os/resource_error.h"
#include "os/resource_url.h"
#include "parse_error_object.h"
#include "stream_io.h"
#include "xml/error.h"

namespace tessaly::xml::com {

namespace {

// Answers the node type that a createNode caller names by text or by number. Text is matched
// exactly and in lower case: "element" works, while "Element" and "1" as a string throw
// InvalidArgument.
NodeType nodeTypeOf(const VARIANT& type) {
    const VARIANT& v = deref(type);
    if (v.vt == VT_BSTR) {
        static constexpr std::pair<std::string_view, NodeType> names[] = {
            {"element", NodeType::Element},
            {"attribute", NodeType::Attribute},
            {"text", NodeType::Text},
            {"cdatasection", NodeType::CDataSection},
            {"processinginstruction", NodeType::ProcessingInstruction},
            {"comment", NodeType::Comment},
            {"documentfragment", NodeType::DocumentFragment}};
        const std::string text = utf8(v.bstrVal);
        for (const auto& [name, kind] : names) {
            if (name == text) {
                return kind;
            }
        }
        throw Error(Errc::InvalidArgument, "unknown node type \"" + text + "\"");
    }
    // Whatever is not a string must convert to a 32-bit integer, so 3 as a short or a long gives
    // Text. The number is cast as it stands and createNode receives it. A VT_I4 variant owns no
    // memory and needs no clearing.
    VARIANT number;
    VariantInit(&number);
    tessaly::com::throwIfFailed(VariantChangeType(&number, &v, 0, VT_I4));
    return static_cast<NodeType>(number.lVal);
}

// The COM object around one engine Document. NodeMembers supplies the node part of the interface,
// and IEngineNode lets the DOM's other objects get at the engine node behind this one.
class DomDocument : public CComObjectRootEx<CComMultiThreadModel>,
                    public NodeMembers<DomDocument, IXMLDOMDocument2>,
                    public IEngineNode,
                    public ISupportErrorInfo {
public:
    // Must run once before the object is used. CreateInstance passes no constructor arguments, so
    // the document arrives here.
    void bind(const Document& d) { document_.emplace(d); }
    const Node& engineNode() const noexcept override { return document_->node(); }

    BEGIN_COM_MAP(DomDocument)
    COM_INTERFACE_ENTRY(IXMLDOMDocument2)
    COM_INTERFACE_ENTRY(IXMLDOMDocument)
    COM_INTERFACE_ENTRY(IXMLDOMNode)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY(IEngineNode)
    COM_INTERFACE_ENTRY(ISupportErrorInfo)
    END_COM_MAP()

    HRESULT InterfaceSupportsErrorInfo(REFIID) override { return S_OK; }

    HRESULT get_documentElement(IXMLDOMElement** out) override {
        return nodeOut(out, [&] { return doc().documentElement(); });
    }
    HRESULT putref_documentElement(IXMLDOMElement* element) override {
        return guarded([&] {
            const Node root = engineNodeOf(element);
            // An existing root is replaced where it stands, so the document does not hold two root
            // elements in between and the nodes around the root keep their places. Only a document
            // without a root gets the element appended.
            if (const Node old = doc().documentElement()) {
                doc().node().replaceChild(root, old);
            } else {
                doc().node().appendChild(root);
            }
            return S_OK;
        });
    }
    HRESULT createElement(BSTR name, IXMLDOMElement** out) override {
        return nodeOut(out, [&] { return doc().createElement(utf8(name)); });
    }
    HRESULT createDocumentFragment(IXMLDOMDocumentFragment** out) override {
        return nodeOut(out, [&] { return doc().createDocumentFragment(); });
    }
    HRESULT createTextNode(BSTR data, IXMLDOMText** out) override {
        return nodeOut(out, [&] { return doc().createTextNode(utf8(data)); });
    }
    HRESULT createComment(BSTR data, IXMLDOMComment** out) override {
        return nodeOut(out, [&] { return doc().createComment(utf8(data)); });
    }
    HRESULT createCDATASection(BSTR data, IXMLDOMCDATASection** out) override {
        return nodeOut(out, [&] { return doc().createCDataSection(utf8(data)); });
    }
    HRESULT createProcessingInstruction(BSTR target, BSTR data, IXMLDOMProcessingInstruction** out) override {
        return nodeOut(out, [&] { return doc().createProcessingInstruction(utf8(target), utf8(data)); });
    }
    HRESULT createAttribute(BSTR name, IXMLDOMAttribute** out) override {
        return nodeOut(out, [&] { return doc().createAttribute(utf8(name)); });
    }
    // The type is resolved inside the guarded call, so an unknown type name comes back as
    // E_INVALIDARG with a description and a null *out.
    HRESULT createNode(VARIANT type, BSTR name, BSTR namespaceURI, IXMLDOMNode** out) override {
        return nodeOut(out,
                       [&] { return doc().createNode(nodeTypeOf(type), utf8(name), utf8(namespaceURI)); });
    }
    // An error recorded before the engine was reached wins over the engine's own, which would
    // still describe an earlier load. The lock keeps sourceError_ from being replaced while it is
    // read.
    HRESULT get_parseError(IXMLDOMParseError** out) override {
        std::lock_guard lock(mutex_);
        return createParseError(sourceError_ ? *sourceError_ : doc().parseError(), out);
    }
    HRESULT get_async(VARIANT_BOOL* out) override { return getFlag(async_, out); }
    // Loads are synchronous; the flag is kept for callers that read it back.
    HRESULT put_async(VARIANT_BOOL isAsync) override { return putFlag(async_, isAsync); }
    // A by-reference variant, as scripts pass them, is followed one level before its type is
    // examined.
    HRESULT load(VARIANT source, VARIANT_BOOL* success) override {
        return loaded(success, [&] { return loadFrom(deref(source)); });
    }
    HRESULT loadXML(BSTR text, VARIANT_BOOL* success) override {
        return loaded(success, [&] { return finish(doc().loadXml(utf8(text))); });
    }
    // Writes to one of three kinds of target, told apart by the variant's type: a string is a file
    // path, and an object is tried as a stream first and as a DOM node after that.
    HRESULT save(VARIANT destination) override {
        return guarded([&] {
            const VARIANT& target = deref(destination);
            if (target.vt == VT_BSTR) {
                // The document is serialized before atomicSave is entered, so a failure to
                // serialize leaves the file as it was.
                tessaly::os::atomicSave(utf8(target.bstrVal), doc().save());
                return S_OK;
            }
            // punkVal can be read for both types because IDispatch derives from IUnknown and the
            // two pointers share the variant's union.
            if ((target.vt == VT_UNKNOWN || target.vt == VT_DISPATCH) && target.punkVal) {
                CComPtr<IStream> stream;
                if (SUCCEEDED(target.punkVal->QueryInterface(__uuidof(IStream),
                                                             reinterpret_cast<void**>(&stream)))) {
                    writeAll(stream, doc().save());
                    return S_OK;
                }
                // Saving into another document replaces its content with a copy of this one. When
                // the copy fails, the reason is taken from the destination's parse error, and this
                // document's own is not touched.
                Document other = Document::fromNode(engineNodeOf(target.punkVal));
                if (!other.loadCopy(doc().node())) {
                    throw Error(Errc::InvalidArgument, other.parseError().reason);
                }
                return S_OK;
            }
            throw Error(Errc::InvalidArgument, "save needs a file name, a stream or a document");
        });
    }
    // Unlike the atomic flags below, this setting lives in the engine document, so reading and
    // writing it goes through guarded.
    HRESULT get_preserveWhiteSpace(VARIANT_BOOL* out) override {
        if (!out) {
            return E_POINTER;
        }
        return guarded([&] {
            putBool(out, doc().preserveWhiteSpace());
            return S_OK;
        });
    }
    HRESULT put_preserveWhiteSpace(VARIANT_BOOL preserve) override {
        return guarded([&] {
            doc().setPreserveWhiteSpace(preserve != VARIANT_FALSE);
            return S_OK;
        });
    }
    HRESULT get_validateOnParse(VARIANT_BOOL* out) override { return getFlag(validateOnParse_, out); }
    HRESULT put_validateOnParse(VARIANT_BOOL validate) override {
        return putFlag(validateOnParse_, validate);
    }
    HRESULT get_resolveExternals(VARIANT_BOOL* out) override { return getFlag(resolveExternals_, out); }
    HRESULT put_resolveExternals(VARIANT_BOOL resolve) override {
        return putFlag(resolveExternals_, resolve);
    }
    // Property names and language names are compared exactly, so "xpath" is refused while "XPath"
    // is accepted. The value may be of any type that converts to text.
    HRESULT setProperty(BSTR name, VARIANT value) override {
        return guarded([&] {
            const std::string property = utf8(name);
            if (property == "SelectionLanguage") {
                const std::string language = convertedText(deref(value));
                if (language == "XPath") {
                    doc().setSelectionLanguage(SelectionLanguage::XPath);
                } else if (language == "XSLPattern") {
                    doc().setSelectionLanguage(SelectionLanguage::Pattern);
                } else {
                    throw Error(Errc::InvalidArgument, "unknown selection language \"" + language + "\"");
                }
                return S_OK;
            }
            if (property == "SelectionNamespaces") {
                doc().setSelectionNamespaces(convertedText(deref(value)));
                return S_OK;
            }
            throw Error(Errc::InvalidArgument, "unknown property \"" + property + "\"");
        });
    }
    HRESULT getProperty(BSTR name, VARIANT* value) override {
        if (!value) {
            return E_POINTER;
        }
        // The variant is made empty before anything can throw, so after a failure the caller holds
        // VT_EMPTY. A value it held before is overwritten without being cleared.
        VariantInit(value);
        return guarded([&] {
            const std::string property = utf8(name);
            std::string text;
            if (property == "SelectionLanguage") {
                text = doc().selectionLanguage() == SelectionLanguage::XPath ? "XPath" : "XSLPattern";
            } else if (property == "SelectionNamespaces") {
                text = doc().selectionNamespaces();
            } else {
                throw Error(Errc::InvalidArgument, "unknown property \"" + property + "\"");
            }
            putText(value, text);
            return S_OK;
        });
    }

    // The order runs from the most derived interface to the base, and Invoke must list the same
    // levels, so that an id found here is looked up in the same metadata. The level template turns
    // this into the pointer for each interface before it is stored as void*; a plain this would
    // point at the wrong vtable.
    HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
        return idsOfNames(
            {level<IXMLDOMDocument2>(this), level<IXMLDOMDocument>(this), level<IXMLDOMNode>(this)}, names,
            count, ids);
    }
    HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* excepInfo, UINT* argErr) override {
        return invoke({level<IXMLDOMDocument2>(this), level<IXMLDOMDocument>(this), level<IXMLDOMNode>(this)},
                      id, riid, lcid, flags, params, result, excepInfo, argErr);
    }

private:
    Document& doc() { return *document_; }

    // Runs load; *success, when asked for, tells whether the document loaded.
    template <class Load>
    static HRESULT loaded(VARIANT_BOOL* success, Load load) {
        // Set before load runs, so a caller sees VARIANT_FALSE when load throws as well.
        if (success) {
            *success = VARIANT_FALSE;
        }
        return guarded([&] {
            const bool done = load();
            if (success) {
                putBool(success, done);
            }
            // A document that did not load is S_FALSE, not a failure code, so SUCCEEDED holds for
            // it; callers have to look at *success or the parse error. Failure codes are left for
            // what load throws, such as an unsupported source.
            return done ? S_OK : S_FALSE;
        });
    }

    // Runs outside guarded, so reading a flag leaves the thread's error info as it was.
    static HRESULT getFlag(const std::atomic<bool>& flag, VARIANT_BOOL* out) {
        if (!out) {
            return E_POINTER;
        }
        putBool(out, flag);
        return S_OK;
    }
    static HRESULT putFlag(std::atomic<bool>& flag, VARIANT_BOOL value) {
        // Any nonzero value counts as true, so 1 works as well as VARIANT_TRUE, which is -1.
        flag = value != VARIANT_FALSE;
        return S_OK;
    }

    bool finish(bool loaded, std::optional<ParseError> sourceError = std::nullopt) {
        std::lock_guard lock(mutex_);
        sourceError_ = std::move(sourceError);
        return loaded;
    }

    // Loads from a variant that the caller has already dereferenced. Answers false when the source
    // was read but did not load, and throws when the variant is of no usable kind.
    bool loadFrom(const VARIANT& source) {
        if (source.vt == VT_BSTR) {
            const std::string location = utf8(source.bstrVal);
            // Matches only at the start of the text and in lower case; any other string is taken
            // as a file name.
            if (location.rfind("res://", 0) == 0) {
                std::string bytes;
                try {
                    bytes = tessaly::os::loadResourceUrl(location);
                } catch (const std::exception& e) {
                    // The engine is not called when the resource cannot be read, so the document
                    // keeps its content and its old parse error. The failure is recorded here
                    // instead, and load answers S_FALSE as it does for malformed XML.
                    ParseError error;
                    error.errorCode = static_cast<std::int32_t>(0x800C0005u); // the resource is not there
                    error.reason = e.what();
                    error.url = location;
                    return finish(false, error);
                }
                return finish(doc().load(bytes));
            }
            return finish(doc().loadFile(location));
        }
        if ((source.vt == VT_UNKNOWN || source.vt == VT_DISPATCH) && source.punkVal) {
            // The stream is asked for first; only an object without IStream is treated as a DOM
            // node, whose content is then copied.
            CComPtr<IStream> stream;
            if (SUCCEEDED(
                    source.punkVal->QueryInterface(__uuidof(IStream), reinterpret_cast<void**>(&stream)))) {
                return finish(doc().load(readAll(stream)));
            }
            return finish(doc().loadCopy(engineNodeOf(source.punkVal)));
        }
        // Leaves without calling finish, so the parse error of the previous load stays in place.
        throw Error(Errc::InvalidArgument, "load needs a file name, a res:// URL, a stream or a document");
    }

    // Empty until bind.
    std::optional<Document> document_;
    // Guards sourceError_ only; the flags below are atomic and do without it.
    std::mutex mutex_;
    // Set when a source failed before the engine saw it, empty after a load that reached the
    // engine and returned.
    std::optional<ParseError> sourceError_;
    std::atomic<bool> async_{false};
    std::atomic<bool> validateOnParse_{true};
    std::atomic<bool> resolveExternals_{false};
};

} // namespace

HRESULT createDocumentObject(const Document& document, REFIID iid, void** out) {
    CComObject<DomDocument>* object = nullptr;
    if (HRESULT hr = CComObject<DomDocument>::CreateInstance(&object); FAILED(hr)) {
        return hr;
    }
    object->bind(document);
    // The object has several IUnknown bases, so one interface is chosen to count references
    // through.
    auto* unknown = static_cast<IXMLDOMDocument2*>(object);
    // A new object starts with no references. This one keeps it alive through QueryInterface: on
    // success the count goes 1, 2, 1 and the caller owns what remains; when iid is not supported
    // it goes 1, 0 and Release destroys the object.
    unknown->AddRef();
    const HRESULT hr = unknown->QueryInterface(iid, out);
    unknown->Release();
    return hr;
}

} // namespace tessaly::xml::com
