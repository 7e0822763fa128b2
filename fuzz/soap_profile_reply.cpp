// Fuzz target: the SOAP profile service's replies as the SOAP driver reads them. The input is a profile's
// name (its first line), the ids the copier's other profiles hold (the second line, separated by tabs) and
// the reply's text (the rest). The id an add reply gives and the id a get_profile listing holds for the
// profile are the ones a walk over the reply's elements finds; the listed id is never one another profile
// holds.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "com/combstr.h"
#include "com/runtime.h"
#include "soap_driver/profile_replies.h"
#include "support/target.h"
#include "xml/document.h"

namespace {

using tessaly::xml::Node;
using tessaly::xml::NodeType;

std::string_view NextLine(std::string_view& text) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    return line;
}

std::vector<std::u16string> HeldIds(std::string_view line) {
    std::vector<std::u16string> held;
    while (!line.empty()) {
        const std::size_t end = std::min(line.find('\t'), line.size());
        held.emplace_back(CComBSTR(line.substr(0, end)).view());
        line.remove_prefix(std::min(end + 1, line.size()));
    }
    return held;
}

bool IsElement(const Node& node, std::string_view localName) {
    return node && node.type() == NodeType::Element && node.baseName() == localName;
}

// The elements of the subtree in document order.
void Elements(const Node& node, std::vector<Node>& elements) {
    for (Node child = node.firstChild(); child; child = child.nextSibling())
        if (child.type() == NodeType::Element) {
            elements.push_back(child);
            Elements(child, elements);
        }
}

std::u16string ChildText(const Node& element, std::string_view localName) {
    for (Node child = element.firstChild(); child; child = child.nextSibling())
        if (IsElement(child, localName))
            return std::u16string(CComBSTR(std::string_view(child.text())).view());
    return {};
}

std::string WalkedNewId(const std::vector<Node>& elements) {
    for (const Node& element : elements)
        if (IsElement(element, "id") && IsElement(element.parent(), "add_profileResponse"))
            return element.text();
    return {};
}

std::string WalkedListedId(const std::vector<Node>& elements, std::u16string_view name,
                           const std::vector<std::u16string>& held) {
    for (const Node& element : elements) {
        if (!IsElement(element, "profile") || !IsElement(element.parent(), "get_profileResponse"))
            continue;
        const std::u16string id = ChildText(element, "id");
        if (!id.empty() && ChildText(element, "displayName") == name &&
            std::find(held.begin(), held.end(), id) == held.end())
            return tessaly::com::toUtf8(id);
    }
    return {};
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FUZZ_CHECK(SUCCEEDED(CoInitialize(nullptr)), "the apartment");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    const CComBSTR name(NextLine(input));
    std::vector<std::u16string> held = HeldIds(NextLine(input));
    const CComBSTR reply(input);

    const std::string newId = mirelto::NewProfileId(reply);
    const std::string listedId = mirelto::ListedProfileId(reply, name.view(), held);
    FUZZ_CHECK(std::find(held.begin(), held.end(), CComBSTR(std::string_view(listedId)).view()) ==
                       held.end() ||
                   listedId.empty(),
               "an id another profile holds");

    tessaly::xml::Document document;
    std::vector<Node> elements;
    if (document.loadXml(reply.utf8()))
        Elements(document.node(), elements);
    FUZZ_CHECK(newId == WalkedNewId(elements), "another add reply id than the reply holds");
    FUZZ_CHECK(listedId == WalkedListedId(elements, name.view(), held),
               "another listed id than the reply holds");
    if (!listedId.empty()) {
        // Held by another profile, the id is passed over for the next one listed under the name.
        held.emplace_back(CComBSTR(std::string_view(listedId)).view());
        FUZZ_CHECK(mirelto::ListedProfileId(reply, name.view(), held) != listedId, "a held id listed again");
    }
    return 0;
}
