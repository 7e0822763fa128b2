// The DOM's COM face: documents and nodes as the components call them.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "com/bstr.h"
#include "com/comobject.h"
#include "com/comptr.h"
#include "com/errorinfo.h"
#include "com/stream.h"
#include "com/threadmodel.h"
#include "com/variant.h"
#include "xml/dom.h"

namespace {

using tessaly::com::toUtf8;
using tessaly::com::view;

// Owns one BSTR and frees it at the end of its scope. It cannot be copied, because two owners
// would free the same string twice. A temporary lives until the end of the full expression, so
// Bstr(u"a") can be written straight into a call's arguments.
class Bstr {
public:
    explicit Bstr(std::u16string_view text = {}) : b_(tessaly::com::allocBstr(text)) {}
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    ~Bstr() { SysFreeString(b_); }
    // Lends the string: the object still owns it, so the receiver must not free it.
    operator BSTR() const { return b_; }
    // For output parameters. The callee overwrites the pointer without freeing what it held, so
    // the old string is released first; if the callee writes nothing, the object is left holding
    // null.
    BSTR* out() {
        SysFreeString(b_);
        b_ = nullptr;
        return &b_;
    }
    std::string utf8() const { return toUtf8(view(b_)); }

private:
    BSTR b_;
};

// A byte stream in memory, enough for load and save.
class MemoryStream : public CComObjectRootEx<CComMultiThreadModel>, public IStream {
public:
    std::string bytes;
    // Where Read continues. Write appends to bytes and leaves this alone, so a load after a save
    // reads from the start although Seek is not implemented.
    std::size_t position = 0;

    // IStream derives from ISequentialStream and IUnknown, so one pointer answers all three ids.
    // The reference added here belongs to the caller, who must release it.
    HRESULT _InternalQueryInterface(REFIID riid, void** ppv) {
        if (riid != IID_IUnknown && riid != __uuidof(ISequentialStream) && riid != __uuidof(IStream)) {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        *ppv = static_cast<IStream*>(this);
        AddRef();
        return S_OK;
    }
    HRESULT Read(void* data, ULONG size, ULONG* read) override {
        // Caps the request at what is left. With 10 bytes and position 8, a request for 4 copies 2
        // and answers S_FALSE; at the end it copies 0, which tells a reader to stop.
        const std::size_t n = std::min<std::size_t>(size, bytes.size() - position);
        std::copy_n(bytes.data() + position, n, static_cast<char*>(data));
        position += n;
        *read = static_cast<ULONG>(n);
        return n < size ? S_FALSE : S_OK;
    }
    HRESULT Write(const void* data, ULONG size, ULONG* written) override {
        bytes.append(static_cast<const char*>(data), size);
        *written = size;
        return S_OK;
    }
    HRESULT Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    HRESULT SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
    HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    // Bytes are in place as soon as Write returns, so there is nothing left to commit.
    HRESULT Commit(DWORD) override { return S_OK; }
    HRESULT Revert() override { return E_NOTIMPL; }
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
    HRESULT Clone(IStream**) override { return E_NOTIMPL; }
};

// Creates the document for the given class and returns the owning pointer. The check is an EXPECT
// because gtest's ASSERT macros return without a value and do not compile in a function that
// returns one; after a failure the test therefore goes on.
CComPtr<IXMLDOMDocument2> newDocument(const CLSID& clsid = CLSID_FreeThreadedDOMDocument30) {
    CComPtr<IXMLDOMDocument2> d;
    EXPECT_EQ(
        tessaly::xml::createDomDocument(clsid, __uuidof(IXMLDOMDocument2), reinterpret_cast<void**>(&d)),
        S_OK);
    return d;
}

// Lends p to the VARIANT without AddRef. The result must not be passed to VariantClear, which
// would release a reference nobody took, and p must outlive the call that uses it.
VARIANT unknownVariant(IUnknown* p) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_UNKNOWN;
    v.punkVal = p;
    return v;
}

// Borrows the string in the same way: VariantClear on the result would free what a Bstr frees
// again. Wrapping a temporary Bstr works inside one call, because it lives until that call
// returns.
VARIANT textVariant(BSTR b) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = b;
    return v;
}

// A new document holding xml, which must load.
CComPtr<IXMLDOMDocument2> parsed(std::u16string_view xml) {
    auto d = newDocument();
    VARIANT_BOOL ok = VARIANT_FALSE;
    // Both the result and the flag are checked, since malformed text is answered with S_FALSE,
    // which is still a success code.
    EXPECT_EQ(d->loadXML(Bstr(xml), &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
    return d;
}

// The text of a document ends with a newline and that of an element does not; the expected strings
// below rely on this.
std::string xmlOf(IXMLDOMNode* n) {
    Bstr text;
    EXPECT_EQ(n->get_xml(text.out()), S_OK);
    return text.utf8();
}

// What QueryInterface answers for each of answered (all one object) and that it refuses refused.
void ExpectInterfaces(IUnknown* object, std::initializer_list<IID> answered,
                      std::initializer_list<IID> refused) {
    CComPtr<IUnknown> identity;
    // COM identity is the IUnknown pointer: it must be the same whichever interface it is asked
    // through, while pointers to other interfaces of one object may differ. A failing ASSERT
    // leaves this helper, not the test that called it.
    ASSERT_EQ(object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
    for (const IID& iid : answered) {
        CComPtr<IUnknown> as;
        ASSERT_EQ(object->QueryInterface(iid, reinterpret_cast<void**>(&as)), S_OK);
        CComPtr<IUnknown> back;
        ASSERT_EQ(as->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&back)), S_OK);
        EXPECT_EQ(back.p, identity.p);
    }
    for (const IID& iid : refused) {
        // Starts as its own address, which is not null, so the null check shows that the refusal
        // cleared it.
        void* as = &as;
        EXPECT_EQ(object->QueryInterface(iid, &as), E_NOINTERFACE);
        EXPECT_EQ(as, nullptr);
    }
    // A null output pointer must be reported even where the interface is supported.
    EXPECT_EQ(object->QueryInterface(IID_IDispatch, nullptr), E_POINTER);
}

// The description of the calling thread's current error, or an empty string when there is none. By
// COM's contract GetErrorInfo takes the error off the thread, so it is read once after each
// failure.
std::string lastErrorText() {
    CComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, &info) != S_OK) {
        return {};
    }
    Bstr description;
    info->GetDescription(description.out());
    return description.utf8();
}

TEST(DomComTest, ApplicationDocumentStartsWithItsDeclaration) {
    auto d = newDocument();
    VARIANT_BOOL ok = VARIANT_FALSE;
    ASSERT_EQ(d->loadXML(Bstr(u"<casperon><profiledata></profiledata></casperon>"), &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
    CComPtr<IXMLDOMProcessingInstruction> pi;
    // The declaration is created as a processing instruction whose data is the text after the
    // name, quotes included.
    ASSERT_EQ(d->createProcessingInstruction(Bstr(u"xml"), Bstr(u"version='1.0' encoding='ISO-8859-1'"), &pi),
              S_OK);
    CComPtr<IXMLDOMNode> first;
    ASSERT_EQ(d->get_firstChild(&first), S_OK);
    CComPtr<IXMLDOMNode> inserted;
    // The reference node is the root element, so the declaration lands ahead of it, where XML
    // requires it to be.
    ASSERT_EQ(d->insertBefore(pi, unknownVariant(first), &inserted), S_OK);
    ASSERT_EQ(d->setProperty(Bstr(u"SelectionLanguage"), textVariant(Bstr(u"XPath"))), S_OK);
    // The declaration keeps its single quotes because its data is written as given, and the empty
    // profiledata pair is written as one tag.
    EXPECT_EQ(xmlOf(d), "<?xml version='1.0' encoding='ISO-8859-1'?>\n<casperon><profiledata/></casperon>\n");

    CComPtr<IXMLDOMNode> found;
    EXPECT_EQ(d->selectSingleNode(Bstr(u"/casperon/profiledata"), &found), S_OK);
    CComPtr<IXMLDOMNode> missing;
    // A query that matches nothing is no error: it answers S_FALSE and leaves the pointer null.
    EXPECT_EQ(d->selectSingleNode(Bstr(u"/casperon/services"), &missing), S_FALSE);
    EXPECT_FALSE(missing);
}

TEST(DomComTest, BueroRoundTripsThroughTheXmlText) {
    auto d = newDocument();
    const std::u16string text = u"<?xml version='1.0' encoding='ISO-8859-1'?>\n<a>B\u00FCro</a>\n";
    VARIANT_BOOL ok = VARIANT_FALSE;
    ASSERT_EQ(d->loadXML(Bstr(text), &ok), S_OK);
    Bstr xml;
    ASSERT_EQ(d->get_xml(xml.out()), S_OK);
    // get_xml gives UTF-16 text, so the declared encoding changes nothing here and the string
    // comes back as it went in.
    EXPECT_EQ(std::u16string(view(xml)), text);

    auto stream = new CComObject<MemoryStream>();
    // A new CComObject starts with no references. Taking one before save keeps the stream alive
    // when save releases its own, and the raw pointer stays usable as long as keep exists.
    CComPtr<IStream> keep(stream);
    ASSERT_EQ(d->save(unknownVariant(stream)), S_OK);
    // In UTF-8 the letter would be the two bytes C3 BC, so a single FC shows that save followed
    // ISO-8859-1.
    EXPECT_NE(stream->bytes.find("B\xFCro"), std::string::npos); // written as the declaration says
    auto back = newDocument(CLSID_DOMDocument);
    // Loading has to read the declaration to turn the byte FC back into the letter, here in a
    // document of another class.
    ASSERT_EQ(back->load(unknownVariant(stream), &ok), S_OK);
    CComPtr<IXMLDOMElement> root;
    ASSERT_EQ(back->get_documentElement(&root), S_OK);
    Bstr content;
    root->get_text(content.out());
    EXPECT_EQ(std::u16string(view(content)), u"B\u00FCro");
}

TEST(DomComTest, FlagsReadBackWhatWasSet) {
    auto d = newDocument();
    using Get = HRESULT (IXMLDOMDocument::*)(VARIANT_BOOL*);
    using Put = HRESULT (IXMLDOMDocument::*)(VARIANT_BOOL);
    // A property as its getter, its setter and the value a new document must have, so that one
    // loop covers them all.
    struct Flag {
        Get get;
        Put put;
        VARIANT_BOOL initially;
    };
    for (const Flag& flag :
         {Flag{&IXMLDOMDocument::get_async, &IXMLDOMDocument::put_async, VARIANT_FALSE},
          Flag{&IXMLDOMDocument::get_validateOnParse, &IXMLDOMDocument::put_validateOnParse, VARIANT_TRUE},
          Flag{&IXMLDOMDocument::get_resolveExternals, &IXMLDOMDocument::put_resolveExternals, VARIANT_FALSE},
          Flag{&IXMLDOMDocument::get_preserveWhiteSpace, &IXMLDOMDocument::put_preserveWhiteSpace,
               VARIANT_FALSE}}) {
        // The member pointers belong to IXMLDOMDocument and cannot be applied to the smart
        // pointer, so a plain base pointer is taken.
        IXMLDOMDocument* document = d;
        // Neither VARIANT_TRUE, which is -1, nor VARIANT_FALSE, so a getter that writes nothing is
        // noticed.
        VARIANT_BOOL value = 7;
        ASSERT_EQ((document->*flag.get)(&value), S_OK);
        EXPECT_EQ(value, flag.initially);
        // 1 is true for C but is not VARIANT_TRUE. It must read back as -1, or callers that
        // compare with VARIANT_TRUE would take the flag for false.
        for (const VARIANT_BOOL set : {VARIANT_TRUE, VARIANT_FALSE, VARIANT_BOOL(1)}) {
            ASSERT_EQ((document->*flag.put)(set), S_OK);
            ASSERT_EQ((document->*flag.get)(&value), S_OK);
            EXPECT_EQ(value, set == VARIANT_FALSE ? VARIANT_FALSE : VARIANT_TRUE);
        }
        EXPECT_EQ((document->*flag.get)(nullptr), E_POINTER);
    }
}

TEST(DomComTest, LoadsAnswerWithOrWithoutTheSuccessFlag) {
    auto d = newDocument();
    EXPECT_EQ(d->loadXML(Bstr(u"<a/>"), nullptr), S_OK);
    // Without a flag to write, S_FALSE is the sole sign of malformed text; SUCCEEDED alone would
    // take it for a good load.
    EXPECT_EQ(d->loadXML(Bstr(u"<a>"), nullptr), S_FALSE);
    // Set to true beforehand, so the later check shows that the failed load cleared it.
    VARIANT_BOOL ok = VARIANT_TRUE;
    EXPECT_EQ(d->load(textVariant(Bstr(u"/nonexistent/file.xml")), &ok), S_FALSE);
    EXPECT_EQ(ok, VARIANT_FALSE);
    EXPECT_EQ(d->load(textVariant(Bstr(u"/nonexistent/file.xml")), nullptr), S_FALSE);
    VARIANT number;
    VariantInit(&number);
    number.vt = VT_I4;
    ok = VARIANT_TRUE;
    // A VARIANT type that names no source is a wrong argument, a real failure code, unlike a
    // source that cannot be read. The flag is cleared in both cases.
    EXPECT_EQ(d->load(number, &ok), E_INVALIDARG);
    EXPECT_EQ(ok, VARIANT_FALSE);
}

TEST(DomComTest, ResolvingExternalsNeverReadsFiles) {
    auto d = newDocument(CLSID_DOMDocument);
    ASSERT_EQ(d->put_validateOnParse(VARIANT_FALSE), S_OK);
    // Turned on so that the test shows the flag itself does not open files; with it off the entity
    // might be skipped for that reason alone.
    ASSERT_EQ(d->put_resolveExternals(VARIANT_TRUE), S_OK);
    VARIANT_BOOL ok = VARIANT_FALSE;
    // The result is not checked: the entity may be refused or left unexpanded, as long as the
    // file's text stays out of the document. The text root: is how the first account's line in
    // that file usually begins.
    d->loadXML(Bstr(u"<!DOCTYPE a [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><a>&x;</a>"), &ok);
    Bstr text;
    d->get_xml(text.out());
    EXPECT_EQ(text.utf8().find("root:"), std::string::npos);
}

TEST(DomComTest, MalformedTextGivesTheParseError) {
    auto d = newDocument();
    VARIANT_BOOL ok = VARIANT_TRUE;
    // The newline puts the mismatched end tag on the second line, so the expected line is 2 and
    // the source text is that line alone.
    EXPECT_EQ(d->loadXML(Bstr(u"<a>\n<b></a>"), &ok), S_FALSE);
    EXPECT_EQ(ok, VARIANT_FALSE);
    CComPtr<IXMLDOMParseError> error;
    ASSERT_EQ(d->get_parseError(&error), S_OK);
    LONG code = 0;
    LONG line = 0;
    error->get_errorCode(&code);
    error->get_line(&line);
    Bstr reason;
    Bstr source;
    error->get_reason(reason.out());
    error->get_srcText(source.out());
    // The variable started at 0, so this also fails if the getter wrote nothing.
    EXPECT_LT(code, 0);
    EXPECT_EQ(line, 2);
    EXPECT_FALSE(reason.utf8().empty());
    EXPECT_EQ(source.utf8(), "<b></a>");
}

TEST(DomComTest, InvalidExpressionIsAnErrorWithDescription) {
    auto d = parsed(u"<a/>");
    // Both selection languages must report a bad expression alike, so the same calls run under
    // each.
    for (const char16_t* language : {u"XPath", u"XSLPattern"}) {
        d->setProperty(Bstr(u"SelectionLanguage"), textVariant(Bstr(language)));
        CComPtr<IXMLDOMNode> found;
        // The predicate lacks its closing bracket. That must be E_FAIL, so that a caller can tell
        // a broken expression from one that matches nothing, which is S_FALSE.
        EXPECT_EQ(d->selectSingleNode(Bstr(u"a[@x='1'"), &found), E_FAIL);
        EXPECT_NE(lastErrorText(), "");
        CComPtr<IXMLDOMNodeList> list;
        EXPECT_EQ(d->selectNodes(Bstr(u"//["), &list), E_FAIL);
    }
    // An unknown language is refused when it is set, not at the next query.
    EXPECT_EQ(d->setProperty(Bstr(u"SelectionLanguage"), textVariant(Bstr(u"SQL"))), E_INVALIDARG);
}

TEST(DomComTest, SelectionListsAndRemoveAll) {
    auto d = newDocument();
    VARIANT_BOOL ok = VARIANT_FALSE;
    d->loadXML(
        Bstr(u"<event><registration objref='1'>5</registration><registration objref='2'>6</registration>"
             u"<registration objref='1'>7</registration></event>"),
        &ok);
    d->setProperty(Bstr(u"SelectionLanguage"), textVariant(Bstr(u"XPath")));
    CComPtr<IXMLDOMElement> root;
    d->get_documentElement(&root);
    CComPtr<IXMLDOMNodeList> list;
    // The path is relative to root. Two of the three registrations have objref 1, those with the
    // texts 5 and 7.
    ASSERT_EQ(root->selectNodes(Bstr(u"registration[@objref='1']"), &list), S_OK);
    LONG length = 0;
    list->get_length(&length);
    EXPECT_EQ(length, 2);
    std::vector<std::string> texts;
    // nextNode overwrites n, so the step releases the node first; otherwise its reference would be
    // lost. The loop ends at the first answer other than S_OK.
    for (CComPtr<IXMLDOMNode> n; list->nextNode(&n) == S_OK; n = nullptr) {
        Bstr t;
        n->get_text(t.out());
        texts.push_back(t.utf8());
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"5", "7"}));
    CComPtr<IXMLDOMSelection> selection;
    // A list from selectNodes is also a selection, which is where removeAll lives.
    ASSERT_EQ(list->QueryInterface(__uuidof(IXMLDOMSelection), reinterpret_cast<void**>(&selection)), S_OK);
    ASSERT_EQ(selection->removeAll(), S_OK);
    CComPtr<IXMLDOMNodeList> children;
    root->get_childNodes(&children);
    children->get_length(&length);
    // The registration with objref 2 is left, so the matches were removed from the tree.
    EXPECT_EQ(length, 1);
    CComPtr<IXMLDOMNode> kept;
    // The list still holds the removed nodes: index 1 is the second match, now without a parent
    // but readable.
    ASSERT_EQ(list->get_item(1, &kept), S_OK);
    EXPECT_EQ(xmlOf(kept), "<registration objref=\"1\">7</registration>");
}

TEST(DomComTest, ValuesGoInAsConvertedTextAndComeOutAsText) {
    auto d = parsed(u"<a>text</a>");
    // A named owner, because language is used in later statements; a temporary would be freed at
    // the end of the line that builds the VARIANT.
    Bstr xpath(u"XPath");
    VARIANT language = textVariant(xpath);
    VARIANT byReference;
    VariantInit(&byReference);
    // A VARIANT that points to another one, the form in which script variables arrive. setProperty
    // must follow the pointer to find the string.
    byReference.vt = VT_BYREF | VT_VARIANT;
    byReference.pvarVal = &language;
    ASSERT_EQ(d->setProperty(Bstr(u"SelectionLanguage"), byReference), S_OK);
    Bstr namespaces(u"xmlns:x='urn:x'");
    ASSERT_EQ(d->setProperty(Bstr(u"SelectionNamespaces"), textVariant(namespaces)), S_OK);
    for (const auto& [name, expected] :
         {std::pair{u"SelectionLanguage", "XPath"}, {u"SelectionNamespaces", "xmlns:x='urn:x'"}}) {
        VARIANT value;
        ASSERT_EQ(d->getProperty(Bstr(name), &value), S_OK);
        ASSERT_EQ(value.vt, VT_BSTR);
        EXPECT_EQ(toUtf8(view(value.bstrVal)), expected);
        // The string that getProperty returned belongs to the caller, unlike those lent by
        // textVariant, so it is cleared here.
        VariantClear(&value);
    }

    VARIANT number;
    VariantInit(&number);
    number.vt = VT_I4;
    number.lVal = 42;
    CComPtr<IXMLDOMElement> root;
    d->get_documentElement(&root);
    ASSERT_EQ(root->setAttribute(Bstr(u"n"), number), S_OK);
    CComPtr<IXMLDOMNode> text;
    root->get_firstChild(&text);
    // An integer goes in, but the tree keeps text: it reads back below as the string 42 with type
    // VT_BSTR, not VT_I4.
    ASSERT_EQ(text->put_nodeValue(number), S_OK);
    VARIANT value;
    ASSERT_EQ(text->get_nodeValue(&value), S_OK);
    ASSERT_EQ(value.vt, VT_BSTR);
    EXPECT_EQ(toUtf8(view(value.bstrVal)), "42");
    VariantClear(&value);
    // An element has no value of its own. That is S_FALSE with VT_NULL, which a caller can tell
    // from an empty string.
    EXPECT_EQ(root->get_nodeValue(&value), S_FALSE);
    EXPECT_EQ(value.vt, VT_NULL);
    EXPECT_EQ(xmlOf(root), "<a n=\"42\">42</a>");
}

TEST(DomComTest, EachObjectAnswersItsOwnInterfaces) {
    auto d = parsed(u"<a x='1'><b/></a>");
    // The document is a node but not an element, so it must refuse IXMLDOMElement; a client may
    // use QueryInterface to find out what kind of node it holds.
    ExpectInterfaces(d,
                     {IID_IDispatch, __uuidof(IXMLDOMNode), __uuidof(IXMLDOMDocument),
                      __uuidof(IXMLDOMDocument2), __uuidof(ISupportErrorInfo)},
                     {__uuidof(IXMLDOMElement), __uuidof(IStream)});
    CComPtr<IXMLDOMElement> root;
    d->get_documentElement(&root);
    CComPtr<IXMLDOMNodeList> children;
    ASSERT_EQ(root->get_childNodes(&children), S_OK);
    // A child list is not a selection, unlike the list from selectNodes checked next, so removeAll
    // cannot be reached through it.
    ExpectInterfaces(children, {IID_IDispatch, __uuidof(IXMLDOMNodeList)},
                     {__uuidof(IXMLDOMSelection), __uuidof(IXMLDOMNode)});
    CComPtr<IXMLDOMNodeList> selection;
    ASSERT_EQ(root->selectNodes(Bstr(u"b"), &selection), S_OK);
    ExpectInterfaces(selection, {IID_IDispatch, __uuidof(IXMLDOMNodeList), __uuidof(IXMLDOMSelection)},
                     {__uuidof(IXMLDOMNode)});
    CComPtr<IXMLDOMNamedNodeMap> attributes;
    ASSERT_EQ(root->get_attributes(&attributes), S_OK);
    ExpectInterfaces(attributes, {IID_IDispatch, __uuidof(IXMLDOMNamedNodeMap)},
                     {__uuidof(IXMLDOMNodeList), __uuidof(IXMLDOMNode)});
    CComPtr<IXMLDOMParseError> error;
    ASSERT_EQ(d->get_parseError(&error), S_OK);
    // The parse error describes a failed load and, unlike the document, does not offer
    // ISupportErrorInfo.
    ExpectInterfaces(error, {IID_IDispatch, __uuidof(IXMLDOMParseError)},
                     {__uuidof(IXMLDOMNode), __uuidof(ISupportErrorInfo)});
}

// The names a list walks with nextNode from where it stands.
template <class List>
std::vector<std::string> walk(List* list) {
    // Serves node lists and attribute maps alike, since both have nextNode. It leaves the cursor
    // at the end, so a caller resets the list before walking it again.
    std::vector<std::string> names;
    for (CComPtr<IXMLDOMNode> n; list->nextNode(&n) == S_OK; n = nullptr) {
        Bstr name;
        n->get_nodeName(name.out());
        names.push_back(name.utf8());
    }
    return names;
}

TEST(DomComTest, ChildListsAndAttributeMapsReadTheirNodeAtEachCall) {
    auto d = parsed(u"<a x='1' y='2'><b/><c/></a>");
    CComPtr<IXMLDOMElement> root;
    d->get_documentElement(&root);
    CComPtr<IXMLDOMNodeList> children;
    // Both collections are taken before the tree changes; the later checks use these same objects.
    root->get_childNodes(&children);
    CComPtr<IXMLDOMNamedNodeMap> attributes;
    root->get_attributes(&attributes);

    LONG length = 0;
    ASSERT_EQ(children->get_length(&length), S_OK);
    EXPECT_EQ(length, 2);
    ASSERT_EQ(attributes->get_length(&length), S_OK);
    EXPECT_EQ(length, 2);
    EXPECT_EQ(children->get_length(nullptr), E_POINTER);
    EXPECT_EQ(attributes->get_length(nullptr), E_POINTER);
    // With two entries the valid indexes are 0 and 1, so these lie just outside on either side.
    // Both answer S_FALSE with a null node, not an error.
    for (const LONG index : {LONG(-1), LONG(2)}) {
        CComPtr<IXMLDOMNode> none;
        EXPECT_EQ(children->get_item(index, &none), S_FALSE) << index;
        EXPECT_EQ(none, nullptr);
        EXPECT_EQ(attributes->get_item(index, &none), S_FALSE) << index;
        EXPECT_EQ(none, nullptr);
    }
    CComPtr<IXMLDOMNode> second;
    ASSERT_EQ(children->get_item(1, &second), S_OK);
    EXPECT_EQ(xmlOf(second), "<c/>");
    CComPtr<IXMLDOMNode> y;
    ASSERT_EQ(attributes->get_item(1, &y), S_OK);
    EXPECT_EQ(xmlOf(y), "y=\"2\"");
    EXPECT_EQ(children->get_item(0, nullptr), E_POINTER);
    EXPECT_EQ(attributes->get_item(0, nullptr), E_POINTER);
    // The walk starts at the first entry although get_item was called before, so access by index
    // does not move the cursor.
    EXPECT_EQ(walk(children.p), (std::vector<std::string>{"b", "c"}));
    EXPECT_EQ(walk(attributes.p), (std::vector<std::string>{"x", "y"}));

    CComPtr<IXMLDOMElement> added;
    d->createElement(Bstr(u"d"), &added);
    CComPtr<IXMLDOMNode> appended;
    // From here root has a third child and, after the next call, a third attribute.
    root->appendChild(added, &appended);
    root->setAttribute(Bstr(u"z"), textVariant(Bstr(u"3")));
    ASSERT_EQ(children->reset(), S_OK);
    ASSERT_EQ(attributes->reset(), S_OK);
    // The new child shows up in a list obtained before it existed: the list looks at its node when
    // called and keeps no copy of the children.
    EXPECT_EQ(walk(children.p), (std::vector<std::string>{"b", "c", "d"}));
    EXPECT_EQ(walk(attributes.p), (std::vector<std::string>{"x", "y", "z"}));
    children->get_length(&length);
    EXPECT_EQ(length, 3);
    attributes->get_length(&length);
    EXPECT_EQ(length, 3);
}

TEST(DomComTest, NamesTextsAndNeighboursOfANode) {
    // The element p:a has a prefix, a namespace, an attribute and text, so each getter in the
    // table below has a distinct answer to give.
    auto d = parsed(u"<r xmlns:p='urn:p'><p:a x='1'>t</p:a><!--c--><b/></r>");
    d->setProperty(Bstr(u"SelectionLanguage"), textVariant(Bstr(u"XPath")));
    // Binds the prefix that the query below uses.
    d->setProperty(Bstr(u"SelectionNamespaces"), textVariant(Bstr(u"xmlns:p='urn:p'")));
    CComPtr<IXMLDOMNode> a;
    ASSERT_EQ(d->selectSingleNode(Bstr(u"/r/p:a"), &a), S_OK);
    using Text = HRESULT (IXMLDOMNode::*)(BSTR*);
    // The getters share one signature, so a table of member pointers covers them. In the last row
    // the element carries xmlns:p, which it inherits from r, so that the fragment can be read on
    // its own.
    const std::pair<Text, const char*> texts[] = {
        {&IXMLDOMNode::get_nodeName, "p:a"},
        {&IXMLDOMNode::get_nodeTypeString, "element"},
        {&IXMLDOMNode::get_namespaceURI, "urn:p"},
        {&IXMLDOMNode::get_prefix, "p"},
        {&IXMLDOMNode::get_baseName, "a"},
        {&IXMLDOMNode::get_text, "t"},
        {&IXMLDOMNode::get_xml, "<p:a xmlns:p=\"urn:p\" x=\"1\">t</p:a>"},
    };
    for (const auto& [get, expected] : texts) {
        Bstr text;
        ASSERT_EQ((a.p->*get)(text.out()), S_OK) << expected;
        EXPECT_EQ(text.utf8(), expected);
        EXPECT_EQ((a.p->*get)(nullptr), E_POINTER) << expected;
    }

    using Neighbour = HRESULT (IXMLDOMNode::*)(IXMLDOMNode**);
    // A null name marks a neighbour that does not exist: p:a is the first child of r and has no
    // previous sibling. Comments count as nodes, so the next sibling is the comment and not b.
    const std::pair<Neighbour, const char*> neighbours[] = {
        {&IXMLDOMNode::get_parentNode, "r"},          {&IXMLDOMNode::get_firstChild, "#text"},
        {&IXMLDOMNode::get_lastChild, "#text"},       {&IXMLDOMNode::get_nextSibling, "#comment"},
        {&IXMLDOMNode::get_previousSibling, nullptr},
    };
    for (const auto& [get, expected] : neighbours) {
        CComPtr<IXMLDOMNode> found;
        // A missing neighbour is S_FALSE and a null pointer, while a null output pointer is
        // E_POINTER even when the neighbour exists.
        ASSERT_EQ((a.p->*get)(&found), expected ? S_OK : S_FALSE);
        if (expected) {
            Bstr name;
            found->get_nodeName(name.out());
            EXPECT_EQ(name.utf8(), expected);
        } else {
            EXPECT_EQ(found, nullptr);
        }
        EXPECT_EQ((a.p->*get)(nullptr), E_POINTER);
    }
    CComPtr<IXMLDOMDocument> owner;
    ASSERT_EQ(a->get_ownerDocument(&owner), S_OK);
    EXPECT_NE(owner, nullptr);

    CComPtr<IXMLDOMElement> element;
    ASSERT_EQ(a->QueryInterface(__uuidof(IXMLDOMElement), reinterpret_cast<void**>(&element)), S_OK);
    CComPtr<IXMLDOMAttribute> x;
    ASSERT_EQ(element->getAttributeNode(Bstr(u"x"), &x), S_OK);
    EXPECT_EQ(xmlOf(x), "x=\"1\"");
    CComPtr<IXMLDOMAttribute> none;
    // There is no attribute y, which is an ordinary answer and not a failure.
    EXPECT_EQ(element->getAttributeNode(Bstr(u"y"), &none), S_FALSE);
    EXPECT_EQ(none, nullptr);

    CComPtr<IXMLDOMNode> comment;
    a->get_nextSibling(&comment);
    CComPtr<IXMLDOMCharacterData> data;
    // The text of a comment is read through IXMLDOMCharacterData, which the node must offer next
    // to IXMLDOMNode.
    ASSERT_EQ(comment->QueryInterface(__uuidof(IXMLDOMCharacterData), reinterpret_cast<void**>(&data)), S_OK);
    Bstr text;
    ASSERT_EQ(data->get_data(text.out()), S_OK);
    EXPECT_EQ(text.utf8(), "c");

    CComPtr<IXMLDOMNodeList> list;
    ASSERT_EQ(d->selectNodes(Bstr(u"r/b"), &list), S_OK);
    CComPtr<IXMLDOMSelection> selection;
    ASSERT_EQ(list->QueryInterface(__uuidof(IXMLDOMSelection), reinterpret_cast<void**>(&selection)), S_OK);
    CComPtr<IXMLDOMNode> context;
    ASSERT_EQ(selection->get_context(&context), S_OK);
    // The context is the node the query was called on, here the document. Text is compared, so
    // this shows equal content, not the same pointer.
    EXPECT_EQ(xmlOf(context), xmlOf(d));
    Bstr expression;
    ASSERT_EQ(selection->get_expr(expression.out()), S_OK);
    EXPECT_EQ(expression.utf8(), "r/b");
}

TEST(DomComTest, TreeChangesAnswerTheNodeOnlyWhenAskedFor) {
    auto d = parsed(u"<r><a/><b/></r>");
    CComPtr<IXMLDOMElement> root;
    d->get_documentElement(&root);
    CComPtr<IXMLDOMNode> a, b;
    root->get_firstChild(&a);
    root->get_lastChild(&b);
    // Makes an element that is in no tree yet. The returned pointer lives until the end of the
    // call it is passed to; after that the tree keeps the node.
    auto element = [&](const char16_t* name) {
        CComPtr<IXMLDOMElement> made;
        d->createElement(Bstr(name), &made);
        return made;
    };

    // The children go from a b to a b c d, then a x b c d, then y x b c d, and end as y x c d once
    // b is removed.
    CComPtr<IXMLDOMNode> answered;
    ASSERT_EQ(root->appendChild(element(u"c"), &answered), S_OK);
    EXPECT_EQ(xmlOf(answered), "<c/>");
    // The answer is optional: a null output pointer is accepted here, unlike in the getters.
    EXPECT_EQ(root->appendChild(element(u"d"), nullptr), S_OK);
    // Released before reuse, because the next call overwrites the pointer.
    answered = nullptr;
    ASSERT_EQ(root->insertBefore(element(u"x"), unknownVariant(b), &answered), S_OK);
    EXPECT_EQ(xmlOf(answered), "<x/>");
    answered = nullptr;
    ASSERT_EQ(root->replaceChild(element(u"y"), a, &answered), S_OK);
    // replaceChild answers the node that was taken out, whereas appendChild and insertBefore
    // answer the one put in.
    EXPECT_EQ(xmlOf(answered), "<a/>");
    EXPECT_EQ(root->removeChild(b, nullptr), S_OK);
    EXPECT_EQ(xmlOf(root), "<r><y/><x/><c/><d/></r>");
    CComPtr<IXMLDOMNode> none;
    // The pointer keeps b alive after its removal, but a node that is no longer a child of root
    // cannot be removed again.
    EXPECT_EQ(root->removeChild(b, &none), E_INVALIDARG) << "b is no longer a child";
    EXPECT_EQ(none, nullptr);

    CComPtr<IXMLDOMAttribute> attribute;
    d->createAttribute(Bstr(u"k"), &attribute);
    attribute->put_text(Bstr(u"v"));
    CComPtr<IXMLDOMAttribute> replaced;
    // The answer is the attribute that was displaced. With none before it is S_FALSE, yet the
    // attribute has been set, as its removal below shows.
    ASSERT_EQ(root->setAttributeNode(attribute, &replaced), S_FALSE) << "no attribute k before";
    EXPECT_EQ(replaced, nullptr);
    CComPtr<IXMLDOMAttribute> other;
    d->createAttribute(Bstr(u"k"), &other);
    // The node itself counts, not its name: other is also called k but was never attached to root.
    EXPECT_EQ(root->removeAttributeNode(other, nullptr), E_INVALIDARG) << "other is not root's";
    CComPtr<IXMLDOMAttribute> removed;
    ASSERT_EQ(root->removeAttributeNode(attribute, &removed), S_OK);
    EXPECT_EQ(xmlOf(removed), "k=\"v\"");
    EXPECT_EQ(xmlOf(root), "<r><y/><x/><c/><d/></r>");
}

TEST(DomComTest, AttributesThroughCreateNodeAndTheMap) {
    auto d = parsed(u"<service name='ftp'/>");
    CComPtr<IXMLDOMElement> service;
    d->get_documentElement(&service);
    VARIANT type;
    VariantInit(&type);
    // createNode takes the kind of node as a VARIANT, here the integer for an attribute.
    type.vt = VT_I4;
    type.lVal = NODE_ATTRIBUTE;
    CComPtr<IXMLDOMNode> attribute;
    ASSERT_EQ(d->createNode(type, Bstr(u"compile_stamp"), Bstr(), &attribute), S_OK);
    attribute->put_text(Bstr(u"Feb 26 2016"));
    CComPtr<IXMLDOMNamedNodeMap> map;
    ASSERT_EQ(service->get_attributes(&map), S_OK);
    // The map works on the element's own attributes, so what is set here is found by getAttribute
    // on the element without any further step.
    ASSERT_EQ(map->setNamedItem(attribute, nullptr), S_OK);
    VARIANT value;
    ASSERT_EQ(service->getAttribute(Bstr(u"compile_stamp"), &value), S_OK);
    EXPECT_EQ(toUtf8(view(value.bstrVal)), "Feb 26 2016");
    VariantClear(&value);
    EXPECT_EQ(service->getAttribute(Bstr(u"absent"), &value), S_FALSE);
    // VT_NULL tells a missing attribute from one with an empty value.
    EXPECT_EQ(value.vt, VT_NULL);
    EXPECT_EQ(xmlOf(service), "<service name=\"ftp\" compile_stamp=\"Feb 26 2016\"/>");
}

TEST(DomComTest, ContentMovesBetweenDocuments) {
    auto app = newDocument();
    VARIANT_BOOL ok = VARIANT_FALSE;
    app->loadXML(Bstr(u"<casperon version='1'><old/></casperon>"), &ok);
    CComPtr<IXMLDOMElement> root;
    app->get_documentElement(&root);
    {
        // This document and its pointers end with the block, so the checks after it show that the
        // moved nodes do not depend on it.
        auto incoming = newDocument();
        incoming->loadXML(Bstr(u"<other version='2'><one/><two>2</two></other>"), &ok);
        CComPtr<IXMLDOMElement> from;
        incoming->get_documentElement(&from);
        // Asks for the first child again each time, since removing one makes the next the first.
        // The loop ends when none is left.
        for (CComPtr<IXMLDOMNode> child; root->get_firstChild(&child) == S_OK; child = nullptr) {
            root->removeChild(child, nullptr);
        }
        for (CComPtr<IXMLDOMNode> child; from->get_firstChild(&child) == S_OK; child = nullptr) {
            // appendChild takes the child out of its old parent, and the loop needs that: a copy
            // would leave the same first child there for ever. A failure ends the test here for
            // the same reason.
            ASSERT_EQ(root->appendChild(child, nullptr), S_OK);
        }
    }
    // Only children were moved, so the root keeps its own version 1 and not the 2 of the other
    // document.
    EXPECT_EQ(xmlOf(app), "<casperon version=\"1\"><one/><two>2</two></casperon>\n");
    CComPtr<IXMLDOMNode> two;
    root->get_lastChild(&two);
    CComPtr<IXMLDOMDocument> owner;
    ASSERT_EQ(two->get_ownerDocument(&owner), S_OK);
    // The moved node now names the receiving document as its owner, although its first one has
    // been released.
    EXPECT_EQ(xmlOf(owner), xmlOf(app));
}

TEST(DomComTest, LateBoundCallsReachInheritedMembers) {
    auto d = parsed(u"<copier ip='10.0.0.5'/>");
    CComPtr<IXMLDOMElement> root;
    d->get_documentElement(&root);
    CComPtr<IDispatch> dispatch;
    ASSERT_EQ(root->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
    // nodeName comes from IXMLDOMNode and tagName from IXMLDOMElement, so the dispatch must know
    // inherited members as well as the element's own. Both give the tag name for an element.
    for (const char16_t* name : {u"nodeName", u"tagName"}) {
        // GetIDsOfNames takes pointers to non-const characters, so the literal is copied into a
        // string that can supply one.
        std::u16string member(name);
        LPOLESTR names[] = {member.data()};
        DISPID id = 0;
        ASSERT_EQ(dispatch->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
        // Reading a property takes no arguments, hence the zeroed parameters.
        DISPPARAMS none{};
        VARIANT result;
        VariantInit(&result);
        ASSERT_EQ(dispatch->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr),
                  S_OK);
        EXPECT_EQ(toUtf8(view(result.bstrVal)), "copier");
        VariantClear(&result);
    }
}

TEST(DomComTest, RendersAStylesheetAndSavesToFiles) {
    auto source = newDocument();
    VARIANT_BOOL ok = VARIANT_FALSE;
    source->loadXML(
        Bstr(u"<properties><property name='host'><value>10.0.0.1</value></property></properties>"), &ok);
    auto sheet = newDocument();
    sheet->loadXML(Bstr(u"<xsl:stylesheet xmlns:xsl='http://www.w3.org/1999/XSL/Transform' version='1.0'>"
                        u"<xsl:template match='/'><table><xsl:for-each select='//property'><tr><td>"
                        u"<xsl:value-of select='@name'/></td><td><xsl:value-of select='value'/></td></tr>"
                        u"</xsl:for-each></table></xsl:template></xsl:stylesheet>"),
                   &ok);
    Bstr html;
    ASSERT_EQ(source->transformNode(sheet, html.out()), S_OK);
    // Looks for the row alone, so a declaration or line breaks around it make no difference.
    EXPECT_NE(html.utf8().find("<tr><td>host</td><td>10.0.0.1</td></tr>"), std::string::npos) << html.utf8();

    auto output = newDocument();
    // The result is built inside output, a document the caller supplies, and can then be saved
    // like one that was loaded.
    ASSERT_EQ(source->transformNodeToObject(sheet, unknownVariant(output)), S_OK);
    // The output's declaration is kept, so that saving the document uses the encoding the stylesheet chose.
    EXPECT_EQ(xmlOf(output),
              "<?xml version=\"1.0\"?>\n<table><tr><td>host</td><td>10.0.0.1</td></tr></table>\n");

    const std::string path = testing::TempDir() + "rendered.xml";
    ASSERT_EQ(output->save(textVariant(Bstr(tessaly::com::toUtf16(path)))), S_OK);
    auto back = newDocument();
    ASSERT_EQ(back->load(textVariant(Bstr(tessaly::com::toUtf16(path))), &ok), S_OK);
    // The file must give back the same text as the document it was saved from, declaration
    // included.
    EXPECT_EQ(xmlOf(back), xmlOf(output));
    EXPECT_EQ(back->load(textVariant(Bstr(tessaly::com::toUtf16(path + ".missing"))), &ok), S_FALSE);
    // Exactly read and write for the owner: a saved file must be closed to the group and to
    // others. The mask leaves out special mode bits.
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // save does not create missing folders. It must fail with a description, which is read next.
    EXPECT_FALSE(SUCCEEDED(
        output->save(textVariant(Bstr(tessaly::com::toUtf16(testing::TempDir() + "no/such/folder.xml"))))));
    EXPECT_NE(lastErrorText(), "");
}

TEST(DomComTest, FreeThreadedDocumentTakesCallsFromSeveralThreads) {
    auto d = parsed(u"<casperon><profiledata/></casperon>");
    d->setProperty(Bstr(u"SelectionLanguage"), textVariant(Bstr(u"XPath")));
    constexpr int kWriters = 4;
    constexpr int kEach = 200;
    // Threads note failures here and the test checks it after joining them. It is atomic because
    // several may write it at once.
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
        // The lambda refers to locals of the test, which is valid because the threads are joined
        // before these go out of scope.
        threads.emplace_back([&] {
            CComPtr<IXMLDOMNode> parent;
            // Each writer holds its own pointer to the same parent, so all of them append to one
            // child list.
            d->selectSingleNode(Bstr(u"/casperon/profiledata"), &parent);
            for (int i = 0; i < kEach; ++i) {
                CComPtr<IXMLDOMElement> profile;
                if (d->createElement(Bstr(u"profile"), &profile) != S_OK ||
                    profile->setAttribute(Bstr(u"name"), textVariant(Bstr(u"p"))) != S_OK ||
                    parent->appendChild(profile, nullptr) != S_OK) {
                    failed = true;
                }
            }
        });
    }
    for (int r = 0; r < 2; ++r) {
        threads.emplace_back([&] {
            for (int i = 0; i < 100; ++i) {
                CComPtr<IXMLDOMNodeList> list;
                // How many nodes a reader finds depends on timing, so the names are checked and
                // not the count.
                if (d->selectNodes(Bstr(u"//profile[@name='p']"), &list) != S_OK) {
                    failed = true;
                    // Without a list there is nothing to walk, so the round ends here.
                    continue;
                }
                for (CComPtr<IXMLDOMNode> n; list->nextNode(&n) == S_OK; n = nullptr) {
                    Bstr name;
                    n->get_nodeName(name.out());
                    if (name.utf8() != "profile") {
                        failed = true;
                    }
                }
                Bstr text;
                // Serialises the whole tree while writers change it. The text is not compared,
                // since its content depends on timing.
                d->get_xml(text.out());
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_FALSE(failed);
    CComPtr<IXMLDOMNodeList> all;
    d->selectNodes(Bstr(u"/casperon/profiledata/profile"), &all);
    LONG length = 0;
    all->get_length(&length);
    // 4 writers with 200 profiles each make 800; an append lost between threads would lower the
    // count.
    EXPECT_EQ(length, kWriters * kEach);
}

std::string selfPath() {
    std::string path(4096, '\0');
    // readlink adds no terminator and answers the number of bytes, to which the string is cut; on
    // failure it answers -1 and the path becomes empty.
    const ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
    path.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return path;
}

TEST(DomComTest, LoadsFromResourceUrls) {
    auto d = newDocument();
    VARIANT_BOOL ok = VARIANT_FALSE;
    // The URL names the running test program, then the resource's type and name, so the resource
    // has to be built into this executable.
    const std::u16string url = tessaly::com::toUtf16("res://" + selfPath() + "/XML/PROFILE_TEMPLATE");
    ASSERT_EQ(d->load(textVariant(Bstr(url)), &ok), S_OK) << lastErrorText();
    CComPtr<IXMLDOMNode> port;
    d->setProperty(Bstr(u"SelectionLanguage"), textVariant(Bstr(u"XPath")));
    ASSERT_EQ(d->selectSingleNode(Bstr(u"/profile/properties/property[@name='port']/value"), &port), S_OK);
    CComPtr<IXMLDOMElement> root;
    d->get_documentElement(&root);
    VARIANT name;
    root->getAttribute(Bstr(u"name"), &name);
    // The name has a letter beyond ASCII, so this also shows that the resource's bytes were
    // decoded in the right encoding.
    EXPECT_EQ(std::u16string(view(name.bstrVal)), u"B\u00FCro");
    VariantClear(&name);

    // The program exists but the resource does not. The load answers S_FALSE like a missing file,
    // and the reason is found in the parse error.
    const std::u16string missing = tessaly::com::toUtf16("res://" + selfPath() + "/XML/NOT_THERE");
    EXPECT_EQ(d->load(textVariant(Bstr(missing)), &ok), S_FALSE);
    CComPtr<IXMLDOMParseError> error;
    d->get_parseError(&error);
    Bstr reason;
    error->get_reason(reason.out());
    EXPECT_FALSE(reason.utf8().empty());
    CComPtr<IXMLDOMElement> still;
    EXPECT_EQ(d->get_documentElement(&still), S_OK); // the document kept its content
}

} // namespace
