/*
 * Implements the members of an FTP filter object over its element in the application document,
 * with a FilterKind supplying what differs between kinds. A changing member checks its arguments,
 * edits the XML inside Step and then sends the change out through Announce. Bind has to come
 * first: it stores a node and a path, from which the filter's element is selected anew for each
 * use. Inside, errors travel as exceptions; Step and Member turn them into a chain of reports,
 * from the inner cause to the code answered.
 */
#include "filters/ftp_filter.h"

#include "com/comerror.h"
#include "com/comsafearray.h"
#include "com/comvariant.h"
#include "document/document_nodes.h"
#include "errors/report.h"
#include "filters/filter_items.h"
#include "framework/attributes.h"
#include "framework/change_announcement.h"
#include "objects/document_object.h"
#include "objects/node_selection.h"
#include "xml/xpath_literal.h"

namespace casperon {

using tessaly::com::ComError;
using tessaly::com::throwIfFailed;

namespace {

// A failure already reported: the member answers the code.
struct Answered {
    HRESULT hr;
};

// Copies the live child list into a vector, so callers can append or remove nodes while they walk
// it without shifting the positions.
std::vector<CComPtr<IXMLDOMNode>> ChildNodes(IXMLDOMNode* list) {
    CComPtr<IXMLDOMNodeList> children;
    throwIfFailed(list->get_childNodes(&children));
    LONG length = 0;
    throwIfFailed(children->get_length(&length));
    std::vector<CComPtr<IXMLDOMNode>> nodes(static_cast<std::size_t>(length));
    for (LONG i = 0; i < length; ++i)
        throwIfFailed(children->get_item(i, &nodes[static_cast<std::size_t>(i)]));
    return nodes;
}

CComBSTR TextOf(IXMLDOMNode* node) {
    CComBSTR text;
    throwIfFailed(node->get_text(&text));
    return text;
}

// The text of filtermode; DISP_E_TYPEMISMATCH (thrown) when the element has none.
std::string ModeText(IXMLDOMNode* element) {
    const auto text = AttributeOf(element, u"filtermode");
    if (!text)
        throw ComError(DISP_E_TYPEMISMATCH);
    return *text;
}

// Leads from the filter's element to the service element, which the list paths and the serviceID
// are relative to.
CComPtr<IXMLDOMNode> ParentOf(IXMLDOMNode* node) {
    CComPtr<IXMLDOMNode> parent;
    throwIfFailed(node->get_parentNode(&parent));
    if (!parent)
        throw ComError(E_UNEXPECTED);
    return parent;
}

} // namespace

void FtpFilter::Bind(IXMLDOMNode* node, BSTR path, IUnknown* parent, IVarnoXBFTPFilter* self) {
    node_ = node;
    path_ = CComBSTR(tessaly::com::view(path));
    parent_ = parent;
    self_ = self;
}

// The outer frame of a member: it clears the thread's error object, runs the work and lets no
// exception out. Answered passes without another report, since its reporting is settled; other
// exceptions are reported once here. A code that the work simply returns is not reported by this
// frame.
template <class Work>
HRESULT FtpFilter::Member(Work&& work) {
    // What the thread holds when a member ends is this member's own chain.
    SetErrorInfo(0, nullptr);
    try {
        return work();
    } catch (const Answered& answered) {
        return answered.hr;
    } catch (const ComError& error) {
        Report(error.hr());
        return error.hr();
    } catch (const std::bad_alloc&) {
        Report(E_OUTOFMEMORY);
        return E_OUTOFMEMORY;
    } catch (...) {
        Report(E_UNEXPECTED);
        return E_UNEXPECTED;
    }
}

// The step's inner failure is reported, then the step's own code, which the member answers.
template <class Work>
auto FtpFilter::Step(HRESULT code, Work&& work) {
    // Exceptions other than the three kinds caught here pass on to Member. A caught Answered adds
    // no inner report of its own.
    try {
        return work();
    } catch (const Answered&) {
    } catch (const ComError& error) {
        Report(error.hr());
    } catch (const std::bad_alloc&) {
        Report(E_OUTOFMEMORY);
    }
    // Comes after the inner report. If the element is missing in PutFilterMode, the order is
    // E_POINTER, TLB_QVR_E_INVALIDOBJ, then the step's code, and the last one is answered.
    Report(code);
    throw Answered{code};
}

void FtpFilter::Report(HRESULT hr) const {
    QVR::ReportErrorAfter({self_, IID_IVarnoXBFTPFilter}, hr, *kind_.clsid, IID_IVarnoXBFTPFilter);
}

// Has to run before the mode is used as an index into lists, added or removed, whose two-element
// arrays are not bounds-checked. Its codes are returned without a report.
HRESULT FtpFilter::CheckTypeAndMode(QvrFtpFilterType type, LONG mode) const {
    if (type != kind_.type)
        return TLB_QVR_E_INVALIDFILTERTYPE;
    if (mode != qvrFtpSecurityMode_Allow && mode != qvrFtpSecurityMode_Deny)
        return TLB_QVR_E_INVALIDFILTERMODE;
    return S_OK;
}

// May return S_FALSE, so callers compare with S_OK instead of using FAILED. A null array passes
// here and is dealt with in the list step.
HRESULT FtpFilter::CheckItems(const VARIANT& items) const {
    switch (ItemsFormOf(items)) {
    case ItemsForm::Missing:
        Report(kind_.emptyItems);
        return kind_.emptyItems;
    case ItemsForm::Refused:
        Report(E_INVALIDARG);
        return E_INVALIDARG;
    default:
        return S_OK;
    }
}

CComPtr<IXMLDOMNode> FtpFilter::Element() const {
    CComPtr<IXMLDOMNode> element;
    // An unbound node or an empty path counts as a selection that found nothing and ends in
    // TLB_QVR_E_INVALIDOBJ below.
    const HRESULT hr = node_ && path_.Length() > 0 ? node_->selectSingleNode(path_, &element) : S_OK;
    if (FAILED(hr)) {
        // The ComError is reported again where it is caught, so the code appears twice for the IP
        // filter and once for the extension filter.
        if (kind_.lookupReportsSelectionFailure)
            Report(hr);
        throw ComError(hr);
    }
    if (!element) {
        Report(E_POINTER);
        Report(TLB_QVR_E_INVALIDOBJ);
        // Thrown as Answered because both reports are made already.
        throw Answered{TLB_QVR_E_INVALIDOBJ};
    }
    return element;
}

// The mode must have passed CheckTypeAndMode. The result can be null when the service has no such
// list; callers test for it.
CComPtr<IXMLDOMNode> FtpFilter::List(LONG mode) const {
    return SelectNode(ParentOf(Element()), kind_.lists[static_cast<std::size_t>(mode)]);
}

bool FtpFilter::SameItem(std::u16string_view a, std::u16string_view b) const {
    if (!kind_.ignoreCase)
        return a == b;
    const CComBSTR left(a), right(b);
    // Compares by the user's locale, with BSTR copies because VarBstrCmp takes no views.
    return VarBstrCmp(left, right, LOCALE_USER_DEFAULT, NORM_IGNORECASE) == VARCMP_EQ;
}

std::vector<CComPtr<IXMLDOMNode>> FtpFilter::AddToList(LONG mode, const VARIANT& items) {
    // The failure below is thrown as Answered without a report, so the error chain shows the
    // step's code and not E_FAIL.
    const auto list = List(mode);
    // Without its list the change would empty the server's list of that type and mode.
    if (!list || (kind_.emptyItemsFailListStep && ItemsFormOf(items) == ItemsForm::NullArray))
        throw Answered{E_FAIL};
    const auto document = OwnerDocument(list);
    std::vector<CComPtr<IXMLDOMNode>> appended;
    ForEachItem(items, [&](std::u16string_view text) {
        // The children are read again for each item, so duplicates within items are caught too: a
        // list with "exe" given "exe", "zip", "zip" gains one "zip", and only that node is
        // returned.
        for (const auto& child : ChildNodes(list))
            if (SameItem(TextOf(child).view(), text))
                return;
        try {
            const auto item = CreateElement(document, kind_.item);
            throwIfFailed(item->put_text(CComBSTR(text)));
            CComPtr<IXMLDOMNode> added;
            throwIfFailed(list->appendChild(item, &added));
            appended.push_back(added);
        } catch (const ComError&) {
            // Replaces the DOM's own code by this one; Step then adds its code on top.
            Report(TLB_QVR_E_FAILEDTOMAKEFTPXMLNODES);
            throw Answered{TLB_QVR_E_FAILEDTOMAKEFTPXMLNODES};
        }
    });
    return appended;
}

void FtpFilter::RemoveFromList(LONG mode, const VARIANT& items) {
    const auto list = List(mode);
    // Unlike in AddToList, a single empty string can also fail the step here, depending on the
    // kind.
    const ItemsForm form = ItemsFormOf(items);
    if (!list ||
        (kind_.emptyItemsFailListStep &&
         (form == ItemsForm::NullArray || (form == ItemsForm::Single && SysStringLen(items.bstrVal) == 0))))
        throw Answered{E_FAIL};
    ForEachItem(items, [&](std::u16string_view text) {
        // Removes the first match only and goes on with the next item: "exe" taken from "exe",
        // "zip", "exe" leaves "zip", "exe". An item that is not in the list is passed over.
        for (const auto& child : ChildNodes(list)) {
            if (!SameItem(TextOf(child).view(), text))
                continue;
            CComPtr<IXMLDOMNode> removed;
            throwIfFailed(list->removeChild(child, &removed));
            return;
        }
    });
}

// Tells the receivers of a change already made in the document. The false answer comes with a
// report of the cause; the caller adds its own code and decides whether to undo.
bool FtpFilter::Announce(std::u16string_view changeId) {
    CComPtr<IVarnoXBFTPFilter> second;
    try {
        // The change carries a second filter object over the same node and path, with this one as
        // its parent.
        second = CreateDocumentObject<IVarnoXBFTPFilter>(*kind_.clsid, node_, path_.view(), self_);
    } catch (const ComError&) {
        Report(E_FAIL);
        return false;
    }
    CComPtr<IXMLDOMNode> node;
    CComPtr<IXMLDOMElement> element;
    // Selects directly instead of calling Element, so a missing element adds no reports and goes
    // on as a null pointer.
    if (node_ && SUCCEEDED(node_->selectSingleNode(path_, &node)) && node)
        node->QueryInterface(IID_IXMLDOMElement, reinterpret_cast<void**>(&element));
    if (QVR::AnnounceChange(element, parent_, CComBSTR(changeId),
                            CComVariant(static_cast<IDispatch*>(second.p)), TRUE))
        return true;
    Report(E_UNEXPECTED);
    return false;
}

HRESULT FtpFilter::GetFilterMode(QvrFtpFilterType type, QvrFtpSecurityMode* mode) {
    return Member([&]() -> HRESULT {
        if (!mode)
            return E_POINTER;
        if (type != kind_.type)
            return TLB_QVR_E_INVALIDFILTERTYPE;
        *mode = qvrFtpSecurityMode_Allow;
        // The mode is already set to Allow, so a failure from here on leaves that value beside the
        // failure code. The comparison is exact: "Allow" in the document is an invalid mode.
        const std::string text = ModeText(Element());
        if (text == "allow" || text == "deny") {
            *mode = text == "allow" ? qvrFtpSecurityMode_Allow : qvrFtpSecurityMode_Deny;
            return S_OK;
        }
        Report(TLB_QVR_E_INVALIDFILTERMODE);
        return TLB_QVR_E_INVALIDFILTERMODE;
    });
}

HRESULT FtpFilter::PutFilterMode(QvrFtpFilterType type, QvrFtpSecurityMode mode) {
    return Member([&]() -> HRESULT {
        if (const HRESULT hr = CheckTypeAndMode(type, mode); FAILED(hr))
            return hr;
        Step(TLB_QVR_E_FAILTOUPDATEFILTERMODEINXML, [&] {
            const auto element = Element();
            const std::string_view wanted = mode == qvrFtpSecurityMode_Allow ? "allow" : "deny";
            // An equal mode is not written again, but the announcement below goes out all the
            // same.
            if (ModeText(element) != wanted)
                QVR::SetNodeAttribute(element, "filtermode", wanted);
        });
        if (Announce(kind_.modeChanged))
            return S_OK;
        Report(TLB_QVR_E_FAILTOADDFILTERS);
        return TLB_QVR_E_FAILTOADDFILTERS;
    });
}

HRESULT FtpFilter::AddFilters(QvrFtpFilterType type, QvrFtpSecurityMode mode, const VARIANT& items) {
    return Member([&]() -> HRESULT {
        // Comes before the type check, so missing items decide the answer even when the type is
        // wrong as well.
        if (const HRESULT hr = CheckItems(items); hr != S_OK)
            return hr;
        if (const HRESULT hr = CheckTypeAndMode(type, mode); FAILED(hr))
            return hr;
        // Keeps just the nodes this call appended; items that were in the list before are not
        // touched by the undo below.
        const auto appended =
            Step(TLB_QVR_E_FAILTOADDFILTERSXMLNODES, [&] { return AddToList(mode, items); });
        if (Announce(kind_.added[static_cast<std::size_t>(mode)]))
            return S_OK;
        // The document goes back to what it was; the receivers' reports stay aside meanwhile.
        CComPtr<IErrorInfo> reports;
        GetErrorInfo(0, &reports);
        for (const auto& item : appended) {
            CComPtr<IXMLDOMNode> list, removed;
            // Each node is asked for its parent, so the undo does not depend on selecting the list
            // by path again.
            if (SUCCEEDED(item->get_parentNode(&list)) && list)
                list->removeChild(item, &removed);
        }
        // Put back before the next report, so that it joins the receivers' reports and not
        // whatever the removals left on the thread.
        SetErrorInfo(0, reports);
        Report(TLB_QVR_E_FAILTOADDFILTERS);
        return TLB_QVR_E_FAILTOADDFILTERS;
    });
}

HRESULT FtpFilter::GetFilters(QvrFtpFilterType type, QvrFtpSecurityMode mode, VARIANT* items) {
    return Member([&]() -> HRESULT {
        if (!items) {
            Report(E_POINTER);
            Report(TLB_QVR_E_FTPFAILEDTOGETFILTERS);
            return TLB_QVR_E_FTPFAILEDTOGETFILTERS;
        }
        if (const HRESULT hr = CheckTypeAndMode(type, mode); FAILED(hr))
            return hr;
        // items is a pure out parameter: what it held before is overwritten and not freed.
        VariantInit(items);
        return Step(TLB_QVR_E_FTPFAILEDTOGETFILTERS, [&]() -> HRESULT {
            // Set before the look-up, so that a missing or empty list answers S_FALSE with a typed
            // VARIANT whose array is null. RemoveAllFilters relies on that null.
            items->vt = VT_ARRAY | VT_BSTR;
            const auto list = List(mode);
            const auto children = list ? ChildNodes(list) : std::vector<CComPtr<IXMLDOMNode>>();
            if (children.empty())
                return S_FALSE;
            // Sized by the number of children even when some texts are empty; the elements not set
            // stay null.
            CComSafeArray<BSTR> texts(static_cast<ULONG>(children.size()));
            LONG packed = 0;
            for (std::size_t i = 0; i < children.size(); ++i) {
                const CComBSTR text = TextOf(children[i]);
                if (text.Length() == 0)
                    continue;
                // For the texts "exe", "" and "zip", packing gives "exe", "zip", null; otherwise
                // the positions are kept as "exe", null, "zip".
                throwIfFailed(texts.SetAt(kind_.packedTexts ? packed++ : static_cast<LONG>(i), text));
            }
            // Detach passes the array to the caller; until then a throw frees it together with
            // texts.
            items->parray = texts.Detach();
            return S_OK;
        });
    });
}

HRESULT FtpFilter::RemoveFilters(QvrFtpFilterType type, QvrFtpSecurityMode mode, const VARIANT& items) {
    return Member([&]() -> HRESULT {
        if (const HRESULT hr = CheckItems(items); hr != S_OK)
            return hr;
        if (const HRESULT hr = CheckTypeAndMode(type, mode); FAILED(hr))
            return hr;
        // Items that were not in the list make no failure, and the removal is announced even if
        // nothing changed.
        Step(TLB_QVR_E_FAILTODELFILTERSXMLNODES, [&] { RemoveFromList(mode, items); });
        if (Announce(kind_.removed[static_cast<std::size_t>(mode)]))
            return S_OK;
        Report(TLB_QVR_E_FAILTODELFILTERS);
        return TLB_QVR_E_FAILTODELFILTERS;
    });
}

// Runs outside Member because GetFilters and RemoveFilters each bring their own frame, with their
// own clearing and reports.
HRESULT FtpFilter::RemoveAllFilters(QvrFtpFilterType type, QvrFtpSecurityMode mode) {
    if (const HRESULT hr = CheckTypeAndMode(type, mode); FAILED(hr)) {
        // Does by hand what Member would do, so no older error object stays beside the returned
        // code.
        SetErrorInfo(0, nullptr);
        return hr;
    }
    CComVariant list;
    if (const HRESULT hr = GetFilters(type, mode, &list); FAILED(hr))
        return hr;
    // An empty or missing list ends here with nothing removed and nothing announced.
    if (!list.parray)
        return S_FALSE;
    // The array holds one entry per text, duplicates included, so removing the first match for
    // each entry clears repeated texts too.
    return RemoveFilters(type, mode, list);
}

HRESULT FtpFilter::GetObjectRef(BSTR* objectRef) {
    if (!objectRef) {
        // This check is outside Member, so the old error object is cleared here.
        SetErrorInfo(0, nullptr);
        return E_INVALIDARG;
    }
    *objectRef = nullptr;
    return Member([&]() -> HRESULT {
        // For a service with serviceID "ftp" the result is
        // /casperon/services/service[@serviceID='ftp']/%id%, with %id% left in the text as it is.
        // A missing serviceID is quoted as an empty literal.
        const auto service = ParentOf(Element());
        const std::string reference =
            "/casperon/services/service[@serviceID=" +
            tessaly::xml::quoteXPathLiteral(AttributeOf(service, u"serviceID").value_or("")) + "]/%id%";
        *objectRef = CComBSTR(reference).Detach();
        // The reference is never empty, so a null string can only mean that the allocation failed.
        if (!*objectRef)
            throw std::bad_alloc();
        return S_OK;
    });
}

} // namespace casperon
