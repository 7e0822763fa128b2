// Copies made from the nodes against copies made by parsing the nodes' text, filtered saves against saves of
// stripped copies, and contents that move between documents.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "xml/document.h"
#include "xml/element_walk.h"
#include "xml/filtered_save.h"

namespace tessaly::xml {
namespace {

// Every node of the tree with its kind and value, so that text split into two nodes differs from one. A
// document type counts by its kind alone.
std::string Structure(const Node& n) {
    // Children stand in parentheses with a comma after each, so the texts "x" and " " side by side
    // give two entries where the merged "x " gives one.
    std::string out = std::to_string(static_cast<int>(n.type())) + ":" + n.name();
    // The equals sign appears only if there is a value, so a node with an empty value differs from
    // one with none.
    if (const auto value = n.value())
        out += "=" + *value;
    if (n.type() == NodeType::Element) {
        out += "[";
        // Attributes are listed in their stored order, so a copy that reorders them does not
        // match.
        for (std::size_t i = 0; i < n.attributeCount(); ++i)
            out += n.attributeAt(i).name() + "=" + n.attributeAt(i).value().value_or("") + "|" +
                   n.attributeAt(i).namespaceUri() + ";";
        out += "]{" + n.namespaceUri() + "}";
    }
    out += "(";
    for (Node c = n.firstChild(); c; c = c.nextSibling())
        out += (c.type() == NodeType::DocumentType ? std::string("10") : Structure(c)) + ",";
    return out + ")";
}

// A document loaded from text, then changed through the DOM.
struct Tree {
    const char* name;
    const char* text;
    // Null where the loaded text already gives the wanted tree; SetUp tests for that before
    // calling.
    std::function<void(Document&)> edit;
    // The result expected of saveFiltered with Saved::Copy. The test with Saved::Nodes goes by the
    // tree's name instead.
    bool savedFromNodes; // whether a filtered save is written from the nodes (no namespaces, nothing unusual)
};

void Append(Document& d, const char* path, const Node& child) {
    d.documentElement().selectSingleNode(path).appendChild(child);
}

const std::vector<Tree>& Trees() {
    // Built on the first call and kept for the rest of the program, so the returned reference
    // stays valid.
    static const std::vector<Tree> trees{
        {"Plain", "<r a='1'><b>text</b><c/><!--note--><?pi data?><d><![CDATA[x<y]]></d></r>", nullptr, true},
        {"Escapes", "<r a='&lt;&amp;&quot;&#9;&#10;&#13;'>&lt;&amp;&gt;&#13;\u00e9</r>", nullptr, true},
        {"BlankText", "<r><a/><b/></r>",
         [](Document& d) {
             // Loading drops text that is only white space, so such nodes have to be added through
             // the DOM to see whether a copy drops them too.
             Append(d, "a", d.createTextNode(" \n "));
             Append(d, "b", d.createTextNode(""));
             d.documentElement().appendChild(d.createTextNode("  "));
         },
         true},
        {"AdjacentText", "<r><a>x</a><b/></r>",
         [](Document& d) {
             // Parsing joins neighbouring texts: under a, "x" and " " become "x ", and under b the
             // three become " y". A blank node next to other text must therefore not be dropped by
             // itself.
             Append(d, "a", d.createTextNode(" "));
             Append(d, "b", d.createTextNode(" "));
             Append(d, "b", d.createTextNode("y"));
             Append(d, "b", d.createTextNode(""));
         },
         true},
        {"SpacePreserved", "<r xml:space='preserve'><a/><b xml:space='default'/><c xml:space='other'/></r>",
         [](Document& d) {
             // The same two blanks are placed under an inherited preserve, under a default that
             // overrides it, and under a value that is neither.
             Append(d, "a", d.createTextNode("  "));
             Append(d, "b", d.createTextNode("  "));
             Append(d, "c", d.createTextNode("  "));
         },
         false},
        {"Namespaces", "<r xmlns='urn:d' xmlns:p='urn:p'><p:a p:k='v'/><b/></r>", nullptr, false},
        {"SplitCData", "<r/>",
         [](Document& d) { d.documentElement().appendChild(d.createCDataSection("a]]>b")); }, false},
        {"EmptyCData", "<r/>", [](Document& d) { d.documentElement().appendChild(d.createCDataSection("")); },
         false},
        {"PiWithLeadingSpace", "<r/>",
         [](Document& d) { d.documentElement().appendChild(d.createProcessingInstruction("pi", " data")); },
         false},
        {"XmlPi", "<r/>",
         [](Document& d) { d.documentElement().appendChild(d.createProcessingInstruction("XmL", "x")); },
         false},
        {"UndeclaredPrefix", "<r/>",
         [](Document& d) { d.documentElement().appendChild(d.createElement("p:q")); }, false},
        {"NamespaceAttribute", "<r/>",
         [](Document& d) { d.documentElement().setAttribute("xmlns:p", "urn:p"); }, false},
        {"PrefixedPlainAttribute", "<r/>",
         [](Document& d) { d.documentElement().setAttribute("xml:space", "preserve"); }, false},
        {"NoDefaultNamespace", "<r xmlns='urn:d'/>",
         [](Document& d) { d.documentElement().appendChild(d.createElement("plain")); }, false},
        {"ControlCharacter", "<r/>",
         [](Document& d) {
             // The literal is split because a hexadecimal escape takes all hex digits that follow:
             // written in one piece, the b would become part of the escape.
             d.documentElement().setText("a\x01"
                                         "b");
         },
         false},
        {"ControlInAttribute", "<r/>", [](Document& d) { d.documentElement().setAttribute("a", "\x02"); },
         false},
        {"NonCharacter", "<r/>", [](Document& d) { d.documentElement().setText("\xEF\xBF\xBF"); }, false},
        {"EntityReference", "<!DOCTYPE r [<!ENTITY e 'v'>]><r>&e;</r>", nullptr, false},
    };
    return trees;
}

// Runs each test on every tree of Trees(), freshly loaded and edited, so a test may change source
// without affecting another.
class Copy : public ::testing::TestWithParam<Tree> {
protected:
    void SetUp() override {
        // If the load fails, the edit and the test body are skipped.
        ASSERT_TRUE(source.loadXml(GetParam().text)) << source.parseError().reason;
        if (GetParam().edit)
            GetParam().edit(source);
    }
    Document source;
};

// Parsing the root's text is the yardstick, also for failure: where the written text does not
// parse, loadCopy must refuse the nodes as well and report the same error code.
TEST_P(Copy, IsWhatParsingTheTextGives) {
    const Node root = source.documentElement();
    Document parsed, copied;
    const bool parses = parsed.loadXml(root.xml());
    EXPECT_EQ(copied.loadCopy(root), parses);
    if (parses) {
        EXPECT_EQ(Structure(copied.node()), Structure(parsed.node()));
        EXPECT_EQ(copied.save(), parsed.save());
    } else {
        EXPECT_EQ(copied.parseError().errorCode, parsed.parseError().errorCode);
    }
}

// Here the document type comes along too. The root's text alone leaves out the declaration of the
// entity e that EntityReference uses.
TEST_P(Copy, OfTheDocumentIsWhatParsingItsTextGives) {
    Document parsed, copied;
    const bool parses = parsed.loadXml(source.xml());
    EXPECT_EQ(copied.loadCopy(source.node()), parses);
    if (parses) {
        EXPECT_EQ(Structure(copied.node()), Structure(parsed.node()));
    }
}

// Empties elements named "e" and leaves out those named "n", as a strip of the copy would.
Kept Filter(const ElementView& element) {
    return element.name() == "n" ? Kept::Not : element.name() == "e" ? Kept::Empty : Kept::Whole;
}

// What Filter keeps of the subtree of root, done to its nodes.
void Strip(const Node& root) {
    // Once an element is removed or emptied, there is nothing below it to visit, so the walk skips
    // its children; elements kept whole are entered.
    walkElements(root, [](WalkedElement& element) {
        switch (Filter(element)) {
        case Kept::Not:
            element.remove();
            return WalkStep::SkipChildren;
        case Kept::Empty:
            element.clearContent();
            return WalkStep::SkipChildren;
        case Kept::Whole:
            break;
        }
        return WalkStep::Children;
    });
}

// The yardstick for Saved::Copy. The copy is made first and stripped afterwards, so blank text is
// judged with the filtered elements still in place.
std::string StrippedCopySaved(const Node& root) {
    Document copy;
    EXPECT_TRUE(copy.loadCopy(root));
    Strip(copy.documentElement());
    return copy.save();
}

TEST_P(Copy, SavedWithAFilterIsTheStrippedCopySaved) {
    const Node root = source.documentElement();
    // appendChild returns the node it added, so the second call in the chain fills the new e,
    // whose text the filter must drop.
    root.appendChild(source.createElement("e")).appendChild(source.createTextNode("gone"));
    root.appendChild(source.createElement("n")).appendChild(source.createElement("inner"));
    // This element has a child in the source but none after filtering, so it must come out the way
    // the stripped copy writes a childless element.
    const Node parent = root.appendChild(source.createElement("parent"));
    parent.appendChild(source.createElement("n"));
    std::string written;
    // The output may arrive in several pieces, so they are joined before comparing.
    const bool wrote =
        saveFiltered(root, Saved::Copy, Filter, [&](std::string_view bytes) { written += bytes; });
    ASSERT_EQ(wrote, GetParam().savedFromNodes);
    if (wrote) {
        EXPECT_EQ(written, StrippedCopySaved(root));
    } else {
        // A refusal must come before the first byte is handed over, so a caller can still write
        // the tree another way without doubled output.
        EXPECT_TRUE(written.empty());
    }
}

// The nodes as they are, in a document of their own, stripped and saved.
std::string StrippedDocumentSaved(const Node& root) {
    // The yardstick for Saved::Nodes. A deep clone keeps blank and split texts that loadCopy would
    // normalize, and it leaves the source tree untouched by the strip.
    Document document;
    document.node().appendChild(root.cloneNode(true));
    Strip(document.documentElement());
    return document.save();
}

TEST_P(Copy, SavedAsItIsWithAFilterIsTheStrippedDocumentSaved) {
    const Node root = source.documentElement();
    root.appendChild(source.createElement("e")).appendChild(source.createTextNode("gone"));
    root.appendChild(source.createElement("n")).appendChild(source.createElement("inner"));
    // An element whose only child is an empty text has a child but no characters, which tests how
    // the filtered save closes it.
    root.appendChild(source.createElement("empty")).appendChild(source.createTextNode(""));
    std::string written;
    if (saveFiltered(root, Saved::Nodes, Filter, [&](std::string_view bytes) { written += bytes; })) {
        EXPECT_EQ(written, StrippedDocumentSaved(root));
    } else {
        EXPECT_TRUE(written.empty());
        // Only these trees may be refused. A refusal of any other tree, including one added later,
        // fails here until its name is listed.
        EXPECT_TRUE(std::string(GetParam().name) == "Namespaces" ||
                    std::string(GetParam().name) == "SplitCData" ||
                    std::string(GetParam().name) == "SpacePreserved" ||
                    std::string(GetParam().name) == "NoDefaultNamespace" ||
                    std::string(GetParam().name) == "EntityReference")
            << "written from the nodes: " << GetParam().name;
    }
}

// The tree's name becomes part of the test's name, so it must be unique and consist of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Trees, Copy, ::testing::ValuesIn(Trees()),
                         [](const auto& test) { return std::string(test.param.name); });

} // namespace
} // namespace tessaly::xml
