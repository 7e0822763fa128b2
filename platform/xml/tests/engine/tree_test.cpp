// Changing trees: removed nodes stay usable, nodes move and copy between documents without dangling.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "xml/document.h"
#include "xml/error.h"
#include "xml/node_list.h"

namespace tessaly::xml {
namespace {

// Changes trees through Node handles and checks what the serialized document, the handles still
// held and their owner documents say afterwards. Each test starts from loaded(), which parses the
// text and selects XPath, so that later selections are read as XPath expressions. A handle names a
// node rather than a copy of it: a change made through one handle shows in the document and in
// other handles to that node. Holding any node of a detached subtree keeps the whole subtree and
// its document alive, and linking a node into another document changes its owner.
Document loaded(const char* text) {
    Document d;
    EXPECT_TRUE(d.loadXml(text)) << d.parseError().reason;
    d.setSelectionLanguage(SelectionLanguage::XPath);
    return d;
}

TEST(TreeTest, RemovedNodesStayUsable) {
    Document d = loaded("<a xmlns:p='urn:p'><b><p:c k='v'>text</p:c></b></a>");
    Node b = d.documentElement().firstChild();
    Node c = b.firstChild();
    // Both handles were taken before the removal. From here on b is the top of a detached subtree,
    // and c is reached through it.
    d.documentElement().removeChild(b);
    EXPECT_FALSE(b.parent());
    EXPECT_FALSE(d.documentElement().hasChildNodes());
    d.documentElement().setText("replaced"); // the former parent's content goes too
    EXPECT_EQ(c.text(), "text");
    // The prefix p is declared on a, outside the detached subtree, so the namespace has to be kept
    // for c when b is cut off.
    EXPECT_EQ(c.namespaceUri(), "urn:p");
    // Serialized alone, b must declare p itself, or its text would not be well-formed with regard
    // to namespaces.
    EXPECT_EQ(b.xml(), "<b xmlns:p=\"urn:p\"><p:c k=\"v\">text</p:c></b>");
    // Selection works from a detached node too. Matching by local-name() avoids having to bind the
    // prefix p for the expression.
    EXPECT_EQ(b.selectSingleNode("*[local-name()='c']/@k").value(), "v");
    c.setAttribute("k", "w");
    EXPECT_EQ(c.ownerDocument(), d.node());

    d.documentElement().appendChild(b);
    EXPECT_EQ(d.documentElement().lastChild(), b);
    // Linking b back leaves the declaration it gained, although a declares the same prefix again
    // above it. The attribute set while b was detached shows as well.
    EXPECT_EQ(d.documentElement().xml(),
              "<a xmlns:p=\"urn:p\">replaced<b xmlns:p=\"urn:p\"><p:c k=\"w\">text</p:c></b></a>");
}

TEST(TreeTest, ChildOfARemovedSubtreeOutlivesItsParentHandle) {
    Document d = loaded("<a><b><c>deep</c></b></a>");
    Node c;
    {
        // This handle ends with the block, so afterwards b is kept alive only because c, a node
        // inside it, is held.
        Node b = d.documentElement().firstChild();
        c = b.firstChild();
        d.documentElement().removeChild(b);
    }
    EXPECT_EQ(c.parent().name(), "b");
    EXPECT_EQ(c.text(), "deep");
    Node b = c.parent();
    // Makes c the top of a detached tree of its own. Without this step c would go on holding b,
    // and the release below would free nothing.
    b.removeChild(c);
    b = Node(); // the detached b is freed here; c lives on
    EXPECT_EQ(c.xml(), "<c>deep</c>");
}

TEST(TreeTest, SelectionRemoveAllKeepsTheListUsable) {
    Document d =
        loaded("<event><registration objref='1'>5</registration><registration objref='2'>6</registration>"
               "<registration objref='1'>7</registration></event>");
    const NodeList mine = d.documentElement().selectNodes("registration[@objref='1']");
    // Takes the elements with the texts 5 and 7 out of the tree but not out of the list: event
    // keeps one child, 6, while the list still has size 2 and is what holds the removed nodes.
    mine.removeAll();
    EXPECT_EQ(d.documentElement().childCount(), 1u);
    EXPECT_EQ(mine.size(), 2u);
    EXPECT_EQ(mine.at(1).text(), "7");
    EXPECT_FALSE(mine.at(0).parent());
}

TEST(TreeTest, ChildrenMoveBetweenDocuments) {
    Document target =
        loaded("<?xml version='1.0' encoding='ISO-8859-1'?><casperon version='1'><old/></casperon>");
    // Held across the removal below, to show that a removed node stays with its document while the
    // new content comes in.
    Node keptOld = target.documentElement().firstChild();
    {
        Document source = loaded("<other version='2' xmlns:x='urn:x'><x:one a='1'/><two>2</two></other>");
        Node root = target.documentElement();
        // Asks for the first child anew each time, because the removed node no longer has a
        // following sibling in root. The loop ends when firstChild returns a null handle.
        while (Node child = root.firstChild()) {
            root.removeChild(child);
        }
        const Node from = source.documentElement();
        // appendChild moves the node out of the source, so the next firstChild is the one that
        // followed it. If it copied instead, this loop would not end.
        while (Node child = from.firstChild()) {
            root.appendChild(child);
        }
        // getAttribute returns an optional value. It can be read without a test here because the
        // source text sets version.
        root.setAttribute("version", *from.getAttribute("version"));
    } // the source document goes away
    // Read after the source document is gone. The declaration of x stood on the source's root,
    // which was not moved, so x:one now carries it; the target's own XML declaration is kept.
    EXPECT_EQ(target.xml(),
              "<?xml version='1.0' encoding='ISO-8859-1'?>\n"
              "<casperon version=\"2\"><x:one xmlns:x=\"urn:x\" a=\"1\"/><two>2</two></casperon>\n");
    const Node one = target.documentElement().firstChild();
    EXPECT_EQ(one.ownerDocument(), target.node());
    EXPECT_EQ(one.namespaceUri(), "urn:x");
    EXPECT_EQ(keptOld.name(), "old");
    EXPECT_EQ(keptOld.ownerDocument(), target.node());
}

TEST(TreeTest, CopyAsDocumentAndHeldNodesOfTheSource) {
    Document app = loaded("<casperon><profiledata><profile name='p'/></profiledata></casperon>");
    Node profile = app.documentElement().firstChild().firstChild();
    Document copy;
    // The clone belongs to app at first. Appending it to the empty document's node moves it over
    // and makes it the root element.
    copy.node().appendChild(app.documentElement().cloneNode(true));
    EXPECT_EQ(copy.xml(), "<casperon><profiledata><profile name=\"p\"/></profiledata></casperon>\n");
    Node copied = copy.documentElement().selectSingleNode("profiledata/profile");
    EXPECT_FALSE(copied == profile);
    // The clone shares nothing with its origin: the copy's name becomes q while the original keeps
    // p.
    copied.setAttribute("name", "q");
    EXPECT_EQ(profile.getAttribute("name"), "p");

    // Two handles to one node, so the move below changes the owner for both of them.
    Node moved = profile;
    copy.documentElement().appendChild(moved);
    // Nothing in the moved profile may still depend on app. It is now the last child of the copy's
    // root, behind profiledata, whose own profile has the name q.
    app = Document(); // the first document's last handle goes
    EXPECT_EQ(moved.ownerDocument(), copy.node());
    EXPECT_EQ(copy.documentElement().lastChild().getAttribute("name"), "p");
}

// Handle states are used again once released, including those that moved to another document and those of
// a document that ended: every handle still names its own node and equal handles stay the same node.
TEST(TreeTest, HandlesReleasedAndTakenAgainAcrossTwoDocuments) {
    std::string text = "<list>";
    // Each item's number is its position, so a handle that came to name the wrong node shows up as
    // a wrong number.
    for (int i = 0; i < 200; ++i) {
        text += "<item n='" + std::to_string(i) + "'/>";
    }
    text += "</list>";
    Document to = loaded("<list/>");
    std::vector<Node> moved;
    {
        Document from = loaded(text.c_str());
        const Node list = from.documentElement();
        std::vector<Node> held;
        for (Node c = list.firstChild(); c; c = c.nextSibling()) {
            held.push_back(c);
        }
        // Moves the items with even numbers, 100 of the 200. The odd ones stay in the first
        // document.
        for (std::size_t i = 0; i < held.size(); i += 2) {
            to.documentElement().appendChild(held[i]); // its state now belongs to the other document
            moved.push_back(held[i]);
        }
        held.clear(); // moved states go back to the other document, the rest to this one
        for (Node c = list.firstChild(); c; c = c.nextSibling()) {
            held.push_back(c);
        }
        for (Node c = to.documentElement().firstChild(); c; c = c.nextSibling()) {
            held.push_back(c);
        }
        for (std::size_t i = 0; i < held.size(); ++i) {
            // The first 100 handles are the items left behind, with odd numbers: index 0 gives 1
            // and index 99 gives 199. The next 100 are the moved ones: index 100 gives 0 and index
            // 199 gives 198.
            EXPECT_EQ(held[i].getAttribute("n"), std::to_string(i < 100 ? 2 * i + 1 : 2 * (i - 100)));
        }
        moved.push_back(list.firstChild()); // outlives its document's other handles
    }                                       // the first document's object goes, its nodes still held
    // Takes item 1, the extra entry, off the end, so that moved again holds just the 100 items of
    // the second document and last alone holds the first document.
    Node last = moved.back();
    moved.pop_back();
    EXPECT_EQ(last.getAttribute("n"), "1");
    last = Node(); // the first document ends with this release
    std::vector<Node> again;
    for (Node c = to.documentElement().firstChild(); c; c = c.nextSibling()) {
        again.push_back(c);
        // Two handles per item, the element at an even index and its attribute at the next odd
        // one, so 100 items make 200 entries.
        again.push_back(c.attributeNode("n"));
    }
    ASSERT_EQ(again.size(), 200u);
    for (std::size_t i = 0; i < moved.size(); ++i) {
        // The entries of moved were held all along, so this compares new handles with older ones
        // to the same nodes.
        EXPECT_EQ(again[2 * i], moved[i]);
        EXPECT_EQ(again[2 * i + 1].value(), std::to_string(2 * i));
        EXPECT_EQ(again[2 * i + 1].ownerElement(), moved[i]);
        EXPECT_EQ(moved[i].ownerDocument(), to.node());
    }
}

// A handle moved on in place answers what nextSibling answers, leaves other handles where they are, and lets
// the node it leaves go as a release does: a detached subtree with its last handle, a document with its last
// node.
TEST(TreeTest, AHandleMovedOnInPlaceLetsGoOfTheNodeItLeaves) {
    Document d = loaded("<a k='v'><b/>text<!--c--><d/></a>");
    const Node a = d.documentElement();
    std::vector<std::pair<std::string, NodeType>> seen;
    for (Node c = a.firstChild(); c; c.toNextSibling()) {
        seen.emplace_back(c.name(), c.type());
        // The size was raised just before, so size minus one is the index of the current child,
        // starting at 0.
        EXPECT_EQ(c, a.childAt(seen.size() - 1)) << c.name(); // one state per node
    }
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, NodeType>>{{"b", NodeType::Element},
                                                                   {"#text", NodeType::Text},
                                                                   {"#comment", NodeType::Comment},
                                                                   {"d", NodeType::Element}}));
    {
        Node moving = a.firstChild();
        // Moving on must arrive at the state this handle already uses. A second state for the same
        // node would make the two handles unequal.
        const Node text = a.childAt(1); // the next node is held already
        moving.toNextSibling();
        EXPECT_EQ(moving, text);
        EXPECT_EQ(moving.type(), NodeType::Text);
    }
    // Covers nodes with a following sibling as well as the ends: the last child and the document
    // element have none, and attributes and documents are no children at all.
    const struct {
        const char* start;
        Node node;
    } starts[] = {
        {"first child", a.firstChild()},     {"second child", a.childAt(1)}, {"last child", a.lastChild()},
        {"attribute", a.attributeNode("k")}, {"document element", a},        {"document", d.node()},
    };
    for (const auto& s : starts) {
        const std::string name = s.node.name();
        Node moving = s.node;
        moving.toNextSibling();
        // The starting handle was only copied, so it can still give the expected answer after the
        // copy moved on. Two null handles count as equal here.
        EXPECT_EQ(moving, s.node.nextSibling()) << s.start;
        EXPECT_EQ(s.node.name(), name) << s.start;
    }
    EXPECT_THROW(Node().toNextSibling(), Error);

    Node first = a.firstChild();
    {
        // The temporary Document ends with this statement. Only the handle to x keeps its tree
        // alive.
        const Node removed = loaded("<r><x><y/><z/></x></r>").documentElement().firstChild();
        removed.parent().removeChild(removed);
        first = removed.firstChild();
    }                      // the detached x and its document held only through y
    first.toNextSibling(); // y's handle goes, z holds the subtree
    EXPECT_EQ(first.name(), "z");
    // parent() makes a handle for the moment only. The subtree is still whole, including y, whose
    // last handle is gone, because z is part of it.
    EXPECT_EQ(first.parent().xml(), "<x><y/><z/></x>");
    first.toNextSibling(); // the subtree goes with z's handle, the document with it
    EXPECT_FALSE(first);
}

// A null handle is an invalid argument to every operation, alone or as the node a change is called on.
TEST(TreeTest, OperationsOnANullHandleAreRefused) {
    Document d = loaded("<r a='1'><c/></r>");
    // Compared at the end, so a call that threw but had already changed the tree is noticed too.
    const std::string before = d.xml();
    const Node element = d.documentElement();
    const Node none;
    const auto refused = [](const char* operation, const std::function<void()>& call) {
        try {
            call();
            ADD_FAILURE() << operation;
        } catch (const Error& e) {
            EXPECT_EQ(e.code(), Errc::InvalidArgument) << operation << ": " << e.what();
        }
    };
    refused("name", [&] { (void)none.name(); });
    refused("value", [&] { (void)none.value(); });
    refused("text", [&] { (void)none.text(); });
    refused("xml", [&] { (void)none.xml(); });
    refused("parent", [&] { (void)none.parent(); });
    refused("firstChild", [&] { (void)none.firstChild(); });
    refused("nextSibling", [&] { (void)none.nextSibling(); });
    refused("childCount", [&] { (void)none.childCount(); });
    refused("getAttribute", [&] { (void)none.getAttribute("a"); });
    refused("setAttribute", [&] { none.setAttribute("a", "2"); });
    // The argument is a valid node, so the null handle is the only reason to refuse. An element
    // that is created but not linked does not show in the document's text.
    refused("appendChild", [&] { (void)none.appendChild(d.createElement("x")); });
    refused("insertBefore", [&] { (void)none.insertBefore(d.createElement("x"), element.firstChild()); });
    refused("removeChild", [&] { (void)none.removeChild(element.firstChild()); });
    refused("cloneNode", [&] { (void)none.cloneNode(true); });
    refused("selectSingleNode", [&] { (void)none.selectSingleNode("*"); });
    refused("transformNode", [&] { (void)none.transformNode(element); });
    EXPECT_EQ(d.xml(), before);
}

TEST(TreeTest, LoadingReplacesContentButHeldNodesRemain) {
    Document d = loaded("<casperon><services/></casperon>");
    Node root = d.documentElement();
    ASSERT_TRUE(d.loadXml("<casperon><copierdata/></casperon>"));
    EXPECT_EQ(root.name(), "casperon");
    // The old root has lost its link to the document node, which now has the new root, but it
    // still has its own children.
    EXPECT_FALSE(root.parent());
    EXPECT_EQ(root.firstChild().name(), "services");
    EXPECT_EQ(d.documentElement().firstChild().name(), "copierdata");
    // Replaced content still belongs to the document and can be linked in again, here under the
    // root that took its place.
    d.documentElement().appendChild(root);
    EXPECT_EQ(d.documentElement().xml(),
              "<casperon><copierdata/><casperon><services/></casperon></casperon>");
}

TEST(TreeTest, FragmentsAndShallowCopies) {
    Document d = loaded("<a/>");
    Node fragment = d.createDocumentFragment();
    fragment.appendChild(d.createElement("x"));
    fragment.appendChild(d.createTextNode("t"));
    // Inserting a fragment moves its children in order and leaves the fragment itself out of the
    // tree, empty.
    d.documentElement().appendChild(fragment);
    EXPECT_FALSE(fragment.hasChildNodes());
    EXPECT_EQ(d.documentElement().xml(), "<a><x/>t</a>");
    Node shallow = d.documentElement().cloneNode(false);
    EXPECT_EQ(shallow.xml(), "<a/>");
    Node deepDoc = d.node().cloneNode(true);
    EXPECT_EQ(deepDoc.xml(), d.xml());
    // A deep clone of the document node is a document of its own. It takes over the XPath setting
    // that loaded() made, not only the nodes.
    EXPECT_EQ(Document::fromNode(deepDoc).selectionLanguage(), SelectionLanguage::XPath);
}

struct BadInsert {
    const char* label;
    Errc expected;
};

TEST(TreeTest, InvalidChangesAreRefusedAndChangeNothing) {
    Document d = loaded("<a><b/></a>");
    Document other = loaded("<z/>");
    Node a = d.documentElement();
    Node b = a.firstChild();
    const std::string before = d.xml();
    // Runs one change that must throw. The document's text is compared after every case, so an
    // operation has to check everything before it touches the tree.
    const auto expectError = [&](auto change, Errc expected, const char* label) {
        try {
            change();
            ADD_FAILURE() << label;
        } catch (const Error& e) {
            EXPECT_EQ(e.code(), expected) << label << ": " << e.what();
        }
        EXPECT_EQ(d.xml(), before) << label;
    };
    // Would make b an ancestor of its own parent, a cycle cut off from the document.
    expectError([&] { b.appendChild(a); }, Errc::HierarchyRequest, "ancestor into descendant");
    expectError([&] { a.appendChild(a); }, Errc::HierarchyRequest, "into itself");
    // A document has one root element. Text, tried next, is not allowed beside it either.
    expectError([&] { d.node().appendChild(d.createElement("second")); }, Errc::HierarchyRequest,
                "second root");
    expectError([&] { d.node().appendChild(d.createTextNode("t")); }, Errc::HierarchyRequest, "text at top");
    expectError([&] { a.appendChild(d.createAttribute("x")); }, Errc::HierarchyRequest, "attribute as child");
    expectError([&] { a.appendChild(other.node()); }, Errc::HierarchyRequest, "document as child");
    // The reference is a real node but in another document, so it is no child of a, and the new
    // element must stay unlinked.
    expectError([&] { a.insertBefore(d.createElement("c"), other.documentElement()); }, Errc::NotChild,
                "reference");
    expectError([&] { b.removeChild(a); }, Errc::NotChild, "remove non-child");
    expectError([&] { a.appendChild(Node()); }, Errc::InvalidArgument, "null child");
    expectError([&] { d.createElement("1bad"); }, Errc::InvalidArgument, "element name");
    expectError([&] { a.setAttribute("a b", "v"); }, Errc::InvalidArgument, "attribute name");
    // XML forbids a double hyphen inside a comment. Likewise the data of a processing instruction
    // may not hold the two characters that end it.
    expectError([&] { d.createComment("a--b"); }, Errc::InvalidArgument, "comment text");
    expectError([&] { d.createProcessingInstruction("pi", "a?>b"); }, Errc::InvalidArgument, "pi data");
    expectError([&] { d.node().setValue("v"); }, Errc::WrongNodeType, "value of a document");
    // The length is given because a string made from the literal alone would stop at the NUL and
    // hold only the a.
    const std::string withNul("a\0b", 3);
    // The refusal has to come before the old content is dropped, or b would be missing from the
    // text compared afterwards.
    expectError([&] { a.setText(withNul); }, Errc::InvalidArgument, "text with NUL");
    expectError([&] { a.setAttribute("k", withNul); }, Errc::InvalidArgument, "attribute value with NUL");
    expectError([&] { d.createElement(withNul); }, Errc::InvalidArgument, "name with NUL");
    expectError([&] { d.createTextNode(withNul); }, Errc::InvalidArgument, "text node with NUL");
}

TEST(TreeTest, AttributeNodesFromCreateNode) {
    Document d = loaded("<copier ip='1'/>");
    Node copier = d.documentElement();
    Node attribute = d.createNode(NodeType::Attribute, "compile_stamp", "");
    attribute.setText("Feb 26 2016");
    // setAttributeNode returns the attribute it replaced. There was none with this name, so the
    // handle is null.
    EXPECT_FALSE(copier.setAttributeNode(attribute));
    EXPECT_EQ(copier.getAttribute("compile_stamp"), "Feb 26 2016");
    EXPECT_EQ(attribute.ownerElement(), copier);
    EXPECT_EQ(attribute.xml(), "compile_stamp=\"Feb 26 2016\"");
    Document other = loaded("<x/>");
    Node foreign = other.createAttribute("ip");
    foreign.setValue("2");
    // The name ip is taken, so the old node with the value 1 comes back, and the attribute from
    // the other document takes its place and changes its owner document.
    EXPECT_EQ(copier.setAttributeNode(foreign).value(), "1");
    EXPECT_EQ(foreign.ownerDocument(), d.node());
    EXPECT_EQ(d.xml(), "<copier ip=\"2\" compile_stamp=\"Feb 26 2016\"/>\n");
    // An attribute belongs to one element at a time. This one is still set on copier, so another
    // element may not take it.
    EXPECT_THROW(other.documentElement().setAttributeNode(foreign), Error);
    EXPECT_EQ(copier.removeAttributeNode("ip"), foreign);
    EXPECT_FALSE(copier.getAttribute("ip"));
    EXPECT_EQ(foreign.value(), "2");
    copier.removeAttribute("compile_stamp");
    // Removing an attribute that is not there is no error.
    copier.removeAttribute("absent");
    EXPECT_EQ(copier.attributeCount(), 0u);
    // Removal by name unlinks the node, and the handle held since its creation keeps it and its
    // value.
    EXPECT_EQ(attribute.value(), "Feb 26 2016");
}

} // namespace
} // namespace tessaly::xml
