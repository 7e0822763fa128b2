/*
 * Replaces one file name in a job file's XML by loading the document, finding the matching entry
 * and saving to the same path. The result of Rename steers UpdateJobFile: No ends without saving,
 * Yes leads to the save, and Failed goes straight to the failure log. Nothing is returned to the
 * caller, and a document that cannot be created or loaded ends the update without a log entry.
 */
#include "steps/job_file_update.h"

#include <filesystem>

#include "com/bstr.h"
#include "com/combstr.h"
#include "com/comptr.h"
#include "com/comvariant.h"
#include "log/flow_logger.h"
#include "xml/dom.h"

namespace draventh {
namespace {

// The file's name in the job file, or nothing (logged) when it cannot be read.
bool TextOf(IXMLDOMNode* node, std::string& text) {
    CComBSTR value;
    if (FAILED(node->get_text(&value))) {
        FlowLog().Write("Failed to get the text from the XML filename node");
        return false;
    }
    text = tessaly::com::toUtf8(tessaly::com::view(value));
    return true;
}

enum class Renamed { No, Yes, Failed };

// The first child of files whose fileName is oldName, renamed.
Renamed Rename(IXMLDOMNode* files, const std::string& oldName, const std::string& newName) {
    CComPtr<IXMLDOMNode> child;
    if (FAILED(files->get_firstChild(&child)))
        return Renamed::Failed;
    // A list without children leaves child null, so the loop is skipped and the result is No.
    while (child) {
        CComPtr<IXMLDOMNode> fileName;
        // selectSingleNode answers S_FALSE when nothing matches, which SUCCEEDED would accept, so
        // the test is for S_OK and a node.
        if (child->selectSingleNode(CComBSTR(u"fileName"), &fileName) != S_OK || !fileName)
            return Renamed::No;
        std::string text;
        if (!TextOf(fileName, text))
            return Renamed::Failed;
        // The comparison is case-sensitive, so "Scan.tif" does not match "scan.tif". The search
        // stops at the first match, and a later duplicate keeps the old name.
        if (text == oldName) {
            if (SUCCEEDED(fileName->put_text(CComBSTR(std::string_view(newName)))))
                return Renamed::Yes;
            FlowLog().Write("UpdateJobFile function Failed - Unable to update the node with Renamed "
                            "FileName :%s Org FileName : %s",
                            newName, oldName);
            return Renamed::Failed;
        }
        CComPtr<IXMLDOMNode> next;
        if (FAILED(child->get_nextSibling(&next)))
            return Renamed::Failed;
        child = std::move(next);
    }
    return Renamed::No;
}

} // namespace

void UpdateJobFile(const std::string& jobFile, const std::string& oldName, const std::string& newPath) {
    const std::string newName = std::filesystem::path(newPath).filename().string();
    CComPtr<IXMLDOMDocument2> document;
    if (FAILED(tessaly::xml::createDomDocument(CLSID_FreeThreadedDOMDocument30, IID_IXMLDOMDocument2,
                                               reinterpret_cast<void**>(&document))))
        return;
    VARIANT_BOOL loaded = VARIANT_FALSE;
    // Asynchronous loading must be off before load is called; otherwise load could return before
    // the document is parsed and the search would run on an incomplete tree.
    document->put_async(VARIANT_FALSE);
    if (FAILED(document->load(CComVariant(CComBSTR(std::string_view(jobFile))), &loaded)) || !loaded)
        return;
    CComPtr<IXMLDOMNode> files;
    if (document->selectSingleNode(CComBSTR(u"/metadata/files"), &files) != S_OK || !files)
        return;
    const Renamed renamed = Rename(files, oldName, newName);
    if (renamed == Renamed::No)
        return;
    // The order of the operands matters: after a failed rename the save is not tried, so the job
    // file on disk stays as it was.
    const bool saved = renamed == Renamed::Yes &&
                       SUCCEEDED(document->save(CComVariant(CComBSTR(std::string_view(jobFile)))));
    if (!saved) {
        if (renamed == Renamed::Yes)
            FlowLog().Write("Unable to save the XML file");
        FlowLog().Write(
            "UpdateJobFile function failed-In catch block- Org FileName :%s Renamed FilePath : %s", oldName,
            newPath);
        return;
    }
    FlowLog().Write("UpdateJobFile function Successfull- Org FileName :%s Renamed FileName : %s", oldName,
                    newName);
}

} // namespace draventh
