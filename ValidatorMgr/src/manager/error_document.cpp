/*
 * Merges ErrorInfo elements from several sources under one root and serializes them into a record.
 * Collect and AddEntry parse into a document of their own before they take the lock, so that
 * threads wait for each other just while entries are appended. Both reach the shared document
 * through Root.
 */
#include "manager/error_document.h"

#include "errors/messages.h"
#include "errors/registered_names.h"
#include "validation/discovery_classes.h"
#include "validation/record_error_infos.h"
#include "xml/error.h"
#include "xml/node_list.h"

namespace ismerel {

// Call it with lock_ held: it creates the document without locking, and the callers already own
// the mutex, which is not recursive.
tessaly::xml::Node CErrorDocument::Root() {
    if (!document_) {
        document_.emplace(tessaly::xml::Threading::Free);
        document_->loadXml("<ErrorInfos/>");
        document_->setSelectionLanguage(tessaly::xml::SelectionLanguage::XPath);
    }
    return document_->documentElement();
}

void CErrorDocument::Collect(const ValidationRecord& record) {
    const auto text = QVR::RecordText(record);
    if (!text)
        return;
    try {
        tessaly::xml::Document answer;
        if (!answer.loadXml(*text))
            return;
        answer.setSelectionLanguage(tessaly::xml::SelectionLanguage::XPath);
        const tessaly::xml::NodeList entries = answer.node().selectNodes("/ErrorInfos/ErrorInfo");
        std::lock_guard lock(lock_);
        const tessaly::xml::Node root = Root();
        for (const tessaly::xml::Node& entry : entries)
            root.appendChild(entry);
    } catch (const tessaly::xml::Error&) {
        // an entry that cannot be copied is lost, the others stay
    }
}

void CErrorDocument::AddEntry(HRESULT hr, REFCLSID validator, const char* address, REFIID iid) {
    // A null address becomes an empty insert, since a std::string cannot be built from null.
    const auto inserts =
        QVR::FormatArgs(QVR::ClassSourceName(validator), std::string(address ? address : ""));
    // The entry names the manager as its source; the validator appears just as an insert of the
    // message. A code without a message gives an empty description.
    const std::string element = QVR::ErrorInfoElement(hr, QVR::ClassSourceName(CLSID_ValidatorMgr), iid,
                                                      QVR::GetHResultMessage(hr, inserts).value_or(""));
    try {
        tessaly::xml::Document entry;
        if (!entry.loadXml(element))
            return;
        std::lock_guard lock(lock_);
        Root().appendChild(entry.documentElement());
    } catch (const tessaly::xml::Error&) {
        // the entry is lost, the others stay
    }
}

void CErrorDocument::WriteInto(ValidationRecord& record) {
    std::lock_guard lock(lock_);
    if (document_)
        QVR::SetRecordText(record, document_->documentElement().xml());
}

} // namespace ismerel
