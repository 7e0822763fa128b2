// Walks over the engine's nodes: their order, what they skip and change, the document unlocked for work that
// another thread's changes meet, and walks that pass over the subtrees holding no element with a GUID.
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "xml/document.h"
#include "xml/element_walk.h"
#include "xml/error.h"

namespace tessaly::xml {
namespace {

// Drives walkElements, which hands a callback each element it visits, parents before their
// children and with the depth below the start, and continues by the WalkStep the callback returns.
// An order function sorts the children of one parent by key, and a Visits argument chooses between
// every element and a marked walk that passes over subtrees without a GUID. The callback runs with
// the document locked, so work that waits for another thread has to go through unlocked(). The
// tests record what was visited and compare it with the expected order.
Document Loaded(const char* text) {
    Document d;
    EXPECT_TRUE(d.loadXml(text)) << d.parseError().reason;
    return d;
}

// Writes each visited element as its name and depth, such as x@2. An empty order function means
// document order.
std::vector<std::string> Visited(const Node& root, const std::function<long(const ElementView&)>& order = {},
                                 const char* skip = "") {
    std::vector<std::string> names;
    walkElements(
        root,
        [&](WalkedElement& e) {
            names.push_back(std::string(e.name()) + "@" + std::to_string(e.depth()));
            // An element without an id gives an empty optional, which does not equal the default
            // empty string, so nothing is skipped unless a test names an id.
            return e.attribute("id") == skip ? WalkStep::SkipChildren : WalkStep::Children;
        },
        order);
    return names;
}

long Key(const ElementView& e) {
    // Elements without k count as 0, which puts them after negative keys and before positive ones.
    // The value has to be a number, or stol throws.
    const auto key = e.attribute("k");
    return key ? std::stol(std::string(*key)) : 0;
}

TEST(WalkTest, ElementsBeforeTheirChildrenInDocumentOrderOrByKey) {
    const Document d = Loaded("<r><a k='2'><x/>text<y/></a><b k='-1'/><c/><d k='2'/></r>");
    EXPECT_EQ(Visited(d.documentElement()),
              (std::vector<std::string>{"r@0", "a@1", "x@2", "y@2", "b@1", "c@1", "d@1"}));
    // The keys under r are 2, -1, 0 and 2, giving b, c, a, d. Equal keys keep their document
    // order, so a comes before d, and a's children stay with it.
    EXPECT_EQ(Visited(d.documentElement(), Key),
              (std::vector<std::string>{"r@0", "b@1", "c@1", "a@1", "x@2", "y@2", "d@1"}));
    EXPECT_EQ(Visited(d.node()), (std::vector<std::string>{"r@0", "a@1", "x@2", "y@2", "b@1", "c@1", "d@1"}))
        << "a document's element is the first the walk visits";
    // The key 5 of x is compared only with its siblings, so it does not affect where a stands: b
    // with 0 comes first, then a with 1.
    const Document pair = Loaded("<r><a k='1'>text<x k='5'/></a><b k='0'/></r>");
    EXPECT_EQ(Visited(pair.documentElement(), Key), (std::vector<std::string>{"r@0", "b@1", "a@1", "x@2"}))
        << "two children are put in order too";
}

TEST(WalkTest, SkipsChildrenAndStops) {
    const Document d = Loaded("<r><a id='s'><x/></a><b id='stop'/><c/></r>");
    // SkipChildren leaves out x but not the siblings that follow a.
    EXPECT_EQ(Visited(d.documentElement(), {}, "s"), (std::vector<std::string>{"r@0", "a@1", "b@1", "c@1"}));
    std::vector<std::string> names;
    walkElements(d.documentElement(), [&](WalkedElement& e) {
        names.emplace_back(e.name());
        // Stop ends the whole walk, so c is not visited. The element a returns Children here,
        // which is why x appears this time.
        return e.attribute("id") == "stop" ? WalkStep::Stop : WalkStep::Children;
    });
    EXPECT_EQ(names, (std::vector<std::string>{"r", "a", "x", "b"}));
}

TEST(WalkTest, ReadsAttributesAndText) {
    const Document d = Loaded("<r xmlns:p='urn:p' p:q='1' e='' v='a&amp;b'><c><![CDATA[x]]></c><t>x</t></r>");
    walkElements(d.documentElement(), [&](WalkedElement& e) {
        if (e.depth() == 0) {
            // Attributes are looked up by the name as written, prefix included, so plain q finds
            // nothing.
            EXPECT_EQ(e.attribute("p:q"), "1");
            EXPECT_EQ(e.attribute("q"), std::nullopt);
            // An attribute with an empty value differs from a missing one, which gives nullopt.
            EXPECT_EQ(e.attribute("e"), "");
            EXPECT_EQ(e.attribute("v"), "a&b");
            EXPECT_EQ(e.attribute("missing"), std::nullopt);
            EXPECT_FALSE(e.hasTextChild());
        } else {
            // Both c and t get here. A CDATA section counts as a text child just as plain text
            // does.
            EXPECT_TRUE(e.hasTextChild()) << e.name();
        }
        return WalkStep::Children;
    });
}

TEST(WalkTest, RemovesAndEmptiesWhatItVisits) {
    const Document d = Loaded("<r><gone><x/></gone><empty>t<y/></empty><kept>k</kept></r>");
    const Node held = d.documentElement().firstChild().firstChild(); // x, inside what goes
    const auto names = Visited(d.documentElement());
    walkElements(d.documentElement(), [&](WalkedElement& e) {
        if (e.name() == "gone") {
            e.remove();
            return WalkStep::Children; // a removed element's children are not visited all the same
        }
        if (e.name() == "empty")
            e.clearContent();
        return WalkStep::Children;
    });
    // remove() took the element with its subtree, while clearContent() left the element and took
    // its text and its child y.
    EXPECT_EQ(d.documentElement().xml(), "<r><empty/><kept>k</kept></r>");
    EXPECT_EQ(held.parent().name(), "gone") << "a held node of a removed subtree stays usable";
}

TEST(WalkTest, AnExceptionEndsTheWalkAndLeavesTheDocumentUnlocked) {
    const Document d = Loaded("<r><a/></r>");
    EXPECT_THROW(
        walkElements(d.documentElement(), [](WalkedElement&) -> WalkStep { throw std::runtime_error("x"); }),
        std::runtime_error);
    EXPECT_THROW(walkElements(d.documentElement(),
                              [](WalkedElement& e) {
                                  // Here the exception passes through unlocked() as well, which
                                  // gave up the lock for the work, and then through the walk.
                                  e.unlocked([] { throw std::runtime_error("y"); });
                                  return WalkStep::Children;
                              }),
                 std::runtime_error);
    // The change comes from another thread because it would wait for a lock left behind by either
    // failed walk, and the join would not return.
    std::thread other([&] { d.documentElement().appendChild(d.createElement("b")); });
    other.join();
    EXPECT_EQ(d.documentElement().xml(), "<r><a/><b/></r>");
    EXPECT_THROW(walkElements(Node(), [](WalkedElement&) { return WalkStep::Children; }), Error);
}

// While work runs unlocked, another thread takes out the elements still to visit and frees what it can: the
// walk holds them and goes on with them, and with the children the element has afterwards.
TEST(WalkTest, WorkUnlockedMeetsAnotherThreadsChanges) {
    const Document d = Loaded("<r><a><x/></a><b><y/></b><c/></r>");
    std::vector<std::string> names;
    walkElements(d.documentElement(), [&](WalkedElement& e) {
        names.emplace_back(e.name());
        if (e.name() == "a") {
            // The join below waits for the other thread. Without unlocked() that thread would wait
            // for the lock held by this one, and neither could go on.
            e.unlocked([&] {
                std::thread other([&] {
                    const Node root = d.documentElement();
                    // The handle to b ends with the statement, so only the walk can still be
                    // keeping the node. The same holds for c.
                    root.removeChild(root.selectSingleNode("b"));
                    root.removeChild(root.selectSingleNode("c"));
                    root.selectSingleNode("a").appendChild(d.createElement("z"));
                });
                other.join();
            });
        }
        return WalkStep::Children;
    });
    // The children of a are taken after the callback, so the new z is visited. The elements b and
    // c were already due when they left the tree and are visited with their content, y included.
    EXPECT_EQ(names, (std::vector<std::string>{"r", "a", "x", "z", "b", "y", "c"}));
    EXPECT_EQ(d.documentElement().xml(), "<r><a><x/><z/></a></r>");
}

// A walk that looks only for elements with a GUID, against one over every element on the same document with
// the same changes: both find the same elements in the same order, the first looking at fewer wherever some
// subtree holds none.
struct MarkedCase {
    const char* name;
    const char* text; // loaded; null: the document is built by calls
    // Changes made after the document is loaded or built and before the walk starts; empty for
    // none.
    std::function<void(Document&)> before;
    const char* at;                              // the id of the element whose visit has another thread run
    std::function<void(const Document&)> during; // this
    // In the order of the walk: the id, or # and the name for an element without one, such as #y.
    std::vector<std::string> found;
    std::size_t
        looked; // by the marked walk, fewer than there are; 0: as many as freed addresses used again add
};

// Thirteen elements. By key the children of r come in the order f (-1), c (0), a (1), b (2). Only
// d and a have a GUID with a value; the empty one on z does not count.
const char* const kDeep = "<r><c k='0'><x><d GUID='g' id='d'/></x><e/></c><a k='1' GUID='g' id='a'/>"
                          "<b k='2' id='b'><x><y/></x><z GUID=''/></b><f k='-1'><g><h/></g></f></r>";

// An attribute in the default namespace of its element reads as "GUID".
const char* const kDefaultNamespace =
    "<r><c k='0'><d GUID='g' id='d'/></c><o k='2'><p/></o><f k='1' xmlns='urn:g'><g/></f></r>";

// An element with a GUID, made by calls in d.
Node Marked(const Document& d, const char* id) {
    // The element gets its GUID while still unlinked, so linking it, not setting the attribute, is
    // what has to mark the elements above it.
    const Node n = d.createElement("n");
    n.setAttribute("GUID", "g");
    n.setAttribute("id", id);
    return n;
}

// Appends <n GUID='g' id='n'/> to the element path selects.
std::function<void(const Document&)> AddedUnder(const char* path) {
    // Keeps the pointer, not a copy of the path, so the path must live as long as the case; the
    // table passes string literals.
    return [path](const Document& d) {
        d.node().selectSingleNode(path).appendChild(Marked(d, "n"));
    };
}

Document Built() {
    Document d;
    const Node r = d.node().appendChild(d.createElement("r"));
    // appendChild returns the node it appended, so y goes under b, not under r.
    r.appendChild(d.createElement("b")).appendChild(d.createElement("y"));
    const Node a = r.appendChild(d.createElement("a"));
    // The element is already linked here, so setting the attribute has to mark its parent.
    a.setAttribute("GUID", "g");
    a.setAttribute("id", "a");
    return d;
}

// Unchanged, the deep document costs the marked walk five looks: r, c, x, d and a. Expected counts
// below add to that the elements on the way to each new GUID. An element added under r/b/x, for
// example, adds b, x and itself, which makes 8.
const MarkedCase kMarkedCases[] = {
    {"GUIDsDeepInSomeSubtreesAndNoneInOthers", kDeep, {}, "", {}, {"d", "a"}, 5},
    {"AnElementWithAGuidAddedDuringTheWalk", kDeep, {}, "a", AddedUnder("r/b/x"), {"d", "a", "n"}, 8},
    {"AnElementAddedWhereTheWalkHasBeen", kDeep, {}, "a", AddedUnder("r/c"), {"d", "a"}, 5},
    // Once an element left the tree, the walk cannot tell what is still in it: it looks at every element.
    {"AnElementTakenOutDuringTheWalkThenGivenAGuidBelow",
     kDeep,
     {},
     "a",
     [](const Document& d) {
         // The element b was still to come when a was visited. The walk goes on into it and looks
         // at b, x, y and z, which with the first five makes 9.
         const Node b = d.documentElement().removeChild(d.node().selectSingleNode("r/b"));
         b.selectSingleNode("x/y").setAttribute("GUID", "g");
     },
     {"d", "a", "#y"},
     9},
    {"AGuidSetAfterTheLoad",
     kDeep,
     [](Document& d) { d.node().selectSingleNode("r/b/x/y").setAttribute("GUID", "g"); },
     "",
     {},
     {"d", "a", "#y"},
     8},
    {"AnEmptyGuidGivenAValue",
     kDeep,
     [](Document& d) {
         // An empty GUID marked nothing at the load, so giving it a value has to mark b: the walk
         // then looks at b and z as well, 7 in all.
         const Node z = d.node().selectSingleNode("r/b/z");
         z.setAttribute("GUID", "g");
         z.setAttribute("id", "z");
     },
     "",
     {},
     {"d", "a", "z"},
     7},
    {"AGuidInANamespaceSetAfterTheLoad",
     kDefaultNamespace,
     [](Document& d) {
         // The attribute is made with a namespace and set as a node, a different route from
         // setAttribute that has to mark r and f too.
         const Node attribute = d.createNode(NodeType::Attribute, "GUID", "urn:g");
         attribute.setValue("g");
         d.documentElement().lastChild().firstChild().setAttributeNode(attribute);
     },
     "",
     {},
     {"d", "#g"},
     5},
    {"AnElementWithAGuidMovedAfterTheLoad",
     kDeep,
     [](Document& d) { d.node().selectSingleNode("r/b").appendChild(d.node().selectSingleNode("r/c/x")); },
     "",
     {},
     {"a", "d"},
     6},
    {"OtherAttributesAndTextSetAfterTheLoad",
     kDeep,
     [](Document& d) {
         // Neither an attribute of another name nor text may mark anything, so the count stays at
         // 5.
         d.documentElement().setAttribute("pid", "1");
         d.node().selectSingleNode("r/b/x/y").setText("t");
     },
     "",
     {},
     {"d", "a"},
     5},
    {"TheTreeTakenByAnotherDocument",
     kDeep,
     [](Document& d) {
         Document target;
         // The marks have to go over with the tree and come back with it: if they were lost, d and
         // a would not be found, or every element would be looked at.
         target.takeContent(d);
         d.takeContent(target);
     },
     "",
     {},
     {"d", "a"},
     5},
    {"ADocumentBuiltByCalls", nullptr, {}, "", {}, {"a"}, 2},
    {"AnElementWithAGuidMadeOutsideTheTreeAndLinked",
     kDeep,
     [](Document& d) {
         const Node outside = d.createElement("w");
         // The GUID lies one level below the node that gets linked, so linking has to notice marks
         // inside the subtree. The elements b, x, y, w and n bring the count to 10.
         outside.appendChild(Marked(d, "n"));
         d.node().selectSingleNode("r/b/x/y").appendChild(outside);
     },
     "",
     {},
     {"d", "a", "n"},
     10},
    {"ACloneOfASubtreeWithAGuidLinkedElsewhere",
     kDeep,
     [](Document& d) {
         // The clone carries its own d, so that id is found twice, first under f because its key
         // is the lowest.
         d.node().selectSingleNode("r/f/g").appendChild(d.node().selectSingleNode("r/c/x").cloneNode(true));
     },
     "",
     {},
     {"d", "d", "a"},
     9},
    {"ASubtreeWithAGuidFromAnotherDocument",
     kDeep,
     [](Document& d) {
         const Document other = Loaded("<o><m GUID='g' id='m'/></o>");
         d.node().selectSingleNode("r/f/g/h").appendChild(other.documentElement());
     },
     "",
     {},
     {"m", "d", "a"},
     10},
    {"AFragmentWithAGuidInserted",
     kDeep,
     [](Document& d) {
         const Node fragment = d.createDocumentFragment();
         fragment.appendChild(d.createElement("w"));
         // The fragment's children are judged one by one: n is looked at, while w, which holds no
         // GUID, is passed over, giving 8 and not 9.
         fragment.appendChild(Marked(d, "n"));
         const Node x = d.node().selectSingleNode("r/b/x");
         x.insertBefore(fragment, x.firstChild());
     },
     "",
     {},
     {"d", "a", "n"},
     8},
    {"AGuidRemovedAfterTheLoad",
     kDeep,
     [](Document& d) { d.node().selectSingleNode("r/c/x/d").removeAttribute("GUID"); },
     "",
     {},
     {"a"},
     5},
    // x stays marked once its element with a GUID is gone, and is then moved under f, which is not: an
    // element with a GUID later added below x marks f too. A node made at the address of a freed marked one
    // is in the same place.
    {"AMarkLeftBehindMovedUnderAnUnmarkedElement",
     kDeep,
     [](Document& d) {
         const Node x = d.node().selectSingleNode("r/c/x");
         x.removeChild(x.firstChild());
         d.node().selectSingleNode("r/f/g").appendChild(x);
         x.appendChild(Marked(d, "n"));
     },
     "",
     {},
     {"n", "a"},
     7},
    {"AFreedMarkedElementsAddressUsedAgain",
     kDeep,
     [](Document& d) {
         d.documentElement().removeChild(d.node().selectSingleNode("r/c")); // freed, c last
         const Node u = d.node().selectSingleNode("r/f/g").appendChild(d.createElement("u"));
         u.appendChild(Marked(d, "n"));
     },
     "",
     {},
     {"n", "a"},
     0},
    {"TheTreeTakenByAnotherDocumentWhileANodeOutsideItIsHeld",
     kDeep,
     [](Document& d) {
         // The held e stays out of the tree while the rest goes to the other document and back.
         // Marking must still work after that: b, x, y and n are looked at too, 9 in all.
         const Node out = d.node().selectSingleNode("r/c").removeChild(d.node().selectSingleNode("r/c/e"));
         Document target;
         target.takeContent(d);
         d.takeContent(target);
         d.node().selectSingleNode("r/b/x/y").appendChild(Marked(d, "n"));
     },
     "",
     {},
     {"d", "a", "n"},
     9},
    {"ADeepCloneOfTheDocument",
     kDeep,
     [](Document& d) {
         // The GUID was added by a call, not by the load, and the clone has to know about it: 5
         // and the four elements b, x, y and n make 9.
         d.node().selectSingleNode("r/b/x/y").appendChild(Marked(d, "n"));
         d = Document::fromNode(d.node().cloneNode(true));
     },
     "",
     {},
     {"d", "a", "n"},
     9},
    {"ACopyMadeFromTheNodesOfAChangedDocument",
     kDeep,
     [](Document& d) {
         d.node().selectSingleNode("r/b/x/y").setAttribute("GUID", "g");
         Document copy;
         // ASSERT_TRUE returns from this lambda only. After a failure the walk would still run, on
         // the uncopied document.
         ASSERT_TRUE(copy.loadCopy(d.documentElement()));
         d = copy;
     },
     "",
     {},
     {"d", "a", "#y"},
     8},
};

class MarkedWalk : public ::testing::TestWithParam<MarkedCase> {
protected:
    // The elements found with a GUID (by id, "#" and the name for those without one) and how many were looked
    // at.
    std::pair<std::vector<std::string>, std::size_t> Walked(Visits visits) {
        // Loads or builds the document anew for each call, so both kinds of walk start from the
        // same tree and a change made during one does not reach the other.
        const MarkedCase& c = GetParam();
        Document d = c.text ? Loaded(c.text) : Built();
        if (c.before) {
            c.before(d);
        }
        std::vector<std::string> found;
        std::size_t looked = 0;
        walkElements(
            d.node(),
            [&](WalkedElement& e) {
                ++looked;
                const auto guid = e.attribute("GUID");
                // An empty GUID counts as none, but the children still have to be visited, as they
                // may have one.
                if (!guid || guid->empty()) {
                    return WalkStep::Children;
                }
                const auto id = e.attribute("id");
                found.push_back(id ? std::string(*id) : "#" + std::string(e.name()));
                // Compares equal only for an element that has an id. With an empty at nothing
                // runs, so the empty during is not called.
                if (id == std::string_view(c.at)) {
                    e.unlocked([&] {
                        std::thread other([&] { c.during(d); });
                        other.join();
                    });
                }
                return WalkStep::Children;
            },
            Key, visits);
        return {found, looked};
    }
};

TEST_P(MarkedWalk, FindsWhatAWalkOverEveryElementFinds) {
    // The full walk comes first and gives the reference: what is to be found and how many elements
    // there are to look at.
    const auto [every, all] = Walked(Visits::Every);
    const auto [marked, looked] = Walked(Visits::Marked);
    EXPECT_EQ(every, GetParam().found);
    EXPECT_EQ(marked, GetParam().found);
    if (GetParam().looked) {
        EXPECT_EQ(looked, GetParam().looked);
    }
    // Also holds where no exact count is given. Each case therefore needs at least one element the
    // marked walk can pass over.
    EXPECT_LT(looked, all);
}

INSTANTIATE_TEST_SUITE_P(Documents, MarkedWalk, ::testing::ValuesIn(kMarkedCases),
                         [](const ::testing::TestParamInfo<MarkedCase>& c) {
                             // GoogleTest takes these as test names, so they must be unique and
                             // made of letters, digits and underscores.
                             return std::string(c.param.name);
                         });

// A copy of nodes made in their own document is not in its tree until it is linked there.
TEST(MarkedWalkTest, ACloneOutsideTheTreeIsWalkedWhole) {
    const Document d = Loaded(kDeep);
    // The clone belongs to the document, but its root has no parent, so a walk started there
    // cannot rely on the marks of the document's tree.
    const Node clone = d.documentElement().cloneNode(true);
    const auto found = [&](Visits visits) {
        std::vector<std::string> ids;
        walkElements(
            clone,
            [&](WalkedElement& e) {
                // The id is read without a test because both elements with a filled GUID in this
                // text have one.
                if (const auto guid = e.attribute("GUID"); guid && !guid->empty())
                    ids.emplace_back(*e.attribute("id"));
                return WalkStep::Children;
            },
            Key, visits);
        return ids;
    };
    EXPECT_EQ(found(Visits::Every), (std::vector<std::string>{"d", "a"}));
    EXPECT_EQ(found(Visits::Marked), (std::vector<std::string>{"d", "a"}));
}

TEST(TakeContentTest, MovesTheTreeWithItsHandles) {
    Document target = Loaded("<old><o/></old>");
    Document source = Loaded("<new><n/></new>");
    const Node old = target.documentElement().firstChild();
    const Node moved = source.documentElement().firstChild();
    // Replaces the target's content, makes the target the owner of the nodes that come over and
    // leaves the source without a root element.
    target.takeContent(source);
    EXPECT_EQ(target.xml(), "<new><n/></new>\n");
    EXPECT_FALSE(source.documentElement());
    EXPECT_EQ(moved.ownerDocument(), target.node());
    // The handle taken from the source finds its parent in the target: the nodes themselves moved,
    // not copies of them.
    EXPECT_EQ(moved.parent(), target.documentElement());
    EXPECT_EQ(old.parent().name(), "old") << "the old content stays usable, detached";
    EXPECT_FALSE(old.parent().parent());
    // An element made by the new owner can be linked under a node that came from the source.
    moved.appendChild(target.createElement("added"));
    EXPECT_EQ(target.documentElement().xml(), "<new><n><added/></n></new>");
    // The emptied source is still a working document and can load again.
    ASSERT_TRUE(source.loadXml("<again/>"));
    EXPECT_EQ(source.xml(), "<again/>\n");
}

TEST(TakeContentTest, HeldNodesOutOfTheTreeStayWithTheSource) {
    Document target;
    Document source = Loaded("<new><n/><out/></new>");
    // removeChild returns the removed node, which keeps out alive outside the tree when the
    // content is taken.
    const Node out = source.documentElement().removeChild(source.documentElement().lastChild());
    const Node n = source.documentElement().firstChild();
    target.takeContent(source);
    EXPECT_EQ(target.xml(), "<new><n/></new>\n");
    EXPECT_EQ(n.ownerDocument(), target.node());
    // Only what hangs in the tree changes its owner. This node was detached, so it stays with the
    // source although its former siblings left.
    EXPECT_EQ(out.ownerDocument(), source.node());
    EXPECT_EQ(out.xml(), "<out/>");
    // From here it is an ordinary move between two documents, which puts the node back beside n.
    target.documentElement().appendChild(out);
    EXPECT_EQ(target.xml(), "<new><n/><out/></new>\n");
}

} // namespace
} // namespace tessaly::xml
