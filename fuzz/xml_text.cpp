// Fuzz target: XML text from outside, as the DOM loads it: bytes through load (a byte-order mark, else the
// declaration's encoding, else UTF-8) and text through loadXML (a BSTR of any UTF-16 code units, the
// declaration's encoding not applied). A load either fails with a parse error that has a failure code, or
// gives a document whose text loads again to the same text, and whose saved bytes (in UTF-8, when the
// declaration names no other encoding) load again to it too.
#include <cstring>
#include <string>
#include <string_view>
#include <strings.h>

#include "com/combstr.h"
#include "com/comptr.h"
#include "support/target.h"
#include "xml/document.h"
#include "xml/dom.h"

namespace {

using tessaly::xml::Document;

// The encoding the text's declaration names, as written (blanks may stand around its "="); empty when it
// names none.
std::string DeclaredEncoding(const std::string& text) {
    constexpr char kBlanks[] = " \t\r\n";
    const std::string declaration = text.compare(0, 6, "<?xml ") == 0 ? text.substr(0, text.find("?>")) : "";
    const size_t name = declaration.find("encoding");
    if (name == std::string::npos)
        return {};
    const size_t equals = declaration.find_first_not_of(kBlanks, name + 8);
    if (equals == std::string::npos || declaration[equals] != '=')
        return {};
    const size_t quote = declaration.find_first_not_of(kBlanks, equals + 1);
    if (quote == std::string::npos || (declaration[quote] != '"' && declaration[quote] != '\''))
        return {};
    return declaration.substr(quote + 1, declaration.find(declaration[quote], quote + 1) - quote - 1);
}

// The document's text loads again to the same text, and its saved bytes too.
void CheckRoundTrip(const Document& document) {
    const std::string text = document.xml();
    Document again;
    FUZZ_CHECK(again.loadXml(text), "the text of a loaded document does not load: " + text);
    FUZZ_CHECK(again.xml() == text, "the text of a loaded document loads to another text: " + text);
    // Text loaded by loadXML may declare any encoding: one that nothing writes makes the save fail (it
    // reports it), and bytes in another encoding than UTF-8 (UTF-7, say) may not be read back by the parser.
    const std::string encoding = DeclaredEncoding(text);
    if (!encoding.empty() && strcasecmp(encoding.c_str(), "UTF-8") != 0)
        return;
    const std::string bytes = document.save();
    Document saved;
    FUZZ_CHECK(saved.load(bytes), "the saved bytes of a loaded document do not load: " + text);
    FUZZ_CHECK(saved.xml() == text, "the saved bytes of a loaded document load to another text: " + text);
}

void CheckLoad(const Document& document, bool loaded) {
    if (loaded)
        return CheckRoundTrip(document);
    FUZZ_CHECK(document.parseError().errorCode < 0, "a failed load without a failure code");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    Document fromBytes;
    CheckLoad(fromBytes, fromBytes.load(bytes));

    // The bytes as UTF-16 code units, unpaired surrogates and all, through the COM face.
    std::u16string units(size / 2, u'\0');
    std::memcpy(units.data(), data, units.size() * sizeof(char16_t));
    CComPtr<IXMLDOMDocument> dom;
    FUZZ_CHECK(tessaly::xml::createDomDocument(CLSID_DOMDocument, IID_IXMLDOMDocument,
                                               reinterpret_cast<void**>(&dom)) == S_OK,
               "a DOM document");
    VARIANT_BOOL loaded = VARIANT_FALSE;
    const HRESULT hr = dom->loadXML(CComBSTR(std::u16string_view(units)), &loaded);
    FUZZ_CHECK(hr == S_OK || hr == S_FALSE, "loadXML answered a failure");
    FUZZ_CHECK((hr == S_OK) == (loaded == VARIANT_TRUE), "loadXML's answer and its flag disagree");
    if (loaded == VARIANT_TRUE) {
        CComBSTR xml;
        FUZZ_CHECK(dom->get_xml(&xml) == S_OK, "the text of a document");
        Document again;
        FUZZ_CHECK(again.loadXml(xml.utf8()), "the text of a document loaded by loadXML does not load");
        CheckRoundTrip(again);
    }
    return 0;
}
