// The ErrorInfos document: the chain of errors that travels in the thread's error information, oldest first.
#pragma once

#include <string_view>

#include "com/errorinfo.h"
#include "com/guid.h"

namespace QVR {

// The failed call a report follows. The thread's earlier error information joins the chain only when the
// called object says it sets error information for that interface; anything else the thread holds was left
// by some other failure and is dropped.
struct FailedCall {
    IUnknown* object = nullptr;
    IID iid{};
};

// Appends one entry (HR, Source, GUID, Description, HelpFile, HelpContextID) to the chain and makes the
// chain the thread's error information. text is the message text; the HRESULT is appended to it. An empty
// source names the class (ProgID, else CLSID). XML failures end it quietly.
void BuildErrorInfosXml(HRESULT hr, std::string_view text, REFCLSID clsid, REFIID iid,
                        std::string_view source, DWORD helpContext, std::string_view helpFile,
                        const FailedCall* after);

} // namespace QVR
