// The ErrorInfos document of one validation in progress: the entries of every validator asked and the
// manager's own, made when the first entry comes. Validators answer on threads of their own, so it locks.
#pragma once

#include <mutex>
#include <optional>

#include "XBSDKDiscovery.h"
#include "com/guid.h"
#include "com/hresult.h"
#include "xml/document.h"

namespace ismerel {

class CErrorDocument {
public:
    // Copies the ErrorInfo elements of the record's text; a text that does not parse gives none.
    void Collect(const ValidationRecord& record);
    // The manager's own entry: the message of the code with the validator's versioned ProgID as %1 and the
    // address as %2, under the interface in use.
    void AddEntry(HRESULT hr, REFCLSID validator, const char* address, REFIID iid);
    // Replaces the record's text by the document; nothing when no entry was collected.
    void WriteInto(ValidationRecord& record);

private:
    tessaly::xml::Node Root();
    std::mutex lock_;
    std::optional<tessaly::xml::Document> document_;
};

} // namespace ismerel
