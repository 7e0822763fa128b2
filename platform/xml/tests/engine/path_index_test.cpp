// Look-ups of "/a/b[@name='x']" answer from the document's child index: after any sequence of changes they
// answer what the full evaluation of the expression answers.
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "xml/document.h"
#include "xml/error.h"
#include "xml/node_list.h"

namespace tessaly::xml {
namespace {

// Changes one small document at random and, after each step, compares selectSingleNode, the fast
// look-up, with the first node of selectNodes, the full evaluation. The fixture loads the document
// afresh for each test and selects XPath, the language of the expressions. Few names over many
// elements make duplicates frequent, so the first match in document order keeps changing. Two
// further tests cover replaced content and refused literals.
const std::vector<std::string> kNames{"a", "b", "c", ""};
// The last path never matches, since the root stays casperon, and the service path keeps its one
// answer, since no step changes what lies below services.
const std::vector<std::string> kExpressions{
    "/casperon/copiers[@name='a']",
    "/casperon/copiers[@name='b']",
    "/casperon/copiers[@name=\"c\"]",
    "/casperon/copiers[@name='']",
    "/casperon/copiers",
    "/casperon/profiles[@name='a']",
    "/casperon/services/service[@serviceID='a']",
    "/other[@name='a']",
};

class PathIndex : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(d.loadXml("<casperon><services><service serviceID='a'/></services></casperon>"));
        d.setSelectionLanguage(SelectionLanguage::XPath);
    }
    // The fast look-up and the full evaluation agree on every expression.
    void Agree(const std::string& after) {
        for (const auto& expression : kExpressions) {
            const Node fast = d.node().selectSingleNode(expression);
            // When nothing matches, at(0) is read from an empty list and has to equal the null
            // node of the fast look-up.
            const Node full = d.node().selectNodes(expression).at(0);
            ASSERT_EQ(fast, full) << expression << " after " << after;
        }
    }
    // Gives a random child element of the root, services included, so the steps have to guard
    // against changing that one. The empty test avoids a remainder by zero.
    Node Pick(std::mt19937& random) {
        const NodeList all = d.node().selectNodes("/casperon/*");
        return all.empty() ? Node() : all.at(random() % all.size());
    }

    Document d;
};

TEST_F(PathIndex, AnswersAsTheFullEvaluationThroughChanges) {
    // The fixed seed makes a failing step come back on the next run.
    std::mt19937 random(41);
    const auto name = [&] {
        return kNames[random() % kNames.size()];
    };
    Agree("loading");
    for (int step = 0; step < 3000; ++step) {
        const Node root = d.documentElement();
        const Node some = Pick(random);
        std::string what;
        switch (random() % 12) {
        case 0:
        case 1: {
            Node e = d.createElement(random() % 4 ? "copiers" : "profiles");
            if (random() % 5)
                e.setAttribute("name", name());
            root.appendChild(e);
            what = "append";
            break;
        }
        case 2: {
            Node e = d.createElement("copiers");
            // Here the name is set once the element is already in the tree. If the first 'a' was
            // the third child, a new 'a' put before the second must become the answer.
            root.insertBefore(e, some);
            e.setAttribute("name", name());
            what = "insert";
            break;
        }
        case 3:
            // Cases 3, 4 and 5 change the same value by three routes: the element, the attribute
            // node and the text node under the attribute.
            if (some && some.type() == NodeType::Element && some.name() != "services") {
                some.setAttribute("name", name());
                what = "set attribute";
            }
            break;
        case 4:
            if (some && some.attributeNode("name")) {
                some.attributeNode("name").setValue(name());
                what = "attribute value";
            }
            break;
        case 5:
            if (some && some.attributeNode("name") && some.attributeNode("name").firstChild()) {
                some.attributeNode("name").firstChild().setValue(name());
                what = "attribute text";
            }
            break;
        case 6:
            if (some && some.name() != "services") {
                some.removeAttribute("name");
                what = "remove attribute";
            }
            break;
        case 7:
            if (some && some.name() != "services") {
                // If this was the first of two elements with one name, the second becomes the
                // answer.
                root.removeChild(some);
                what = "remove";
            }
            break;
        case 8:
            if (some && some.name() != "services" && some.attributeNode("name")) {
                Node attribute = some.removeAttributeNode("name");
                // The second pick may be the same element or one that already has a name. If it is
                // services, the attribute stays detached.
                Node other = Pick(random);
                if (other && other.name() != "services")
                    other.setAttributeNode(attribute);
                what = "move attribute";
            }
            break;
        case 9: {
            // An unprefixed name in XPath means no namespace, so this copiers element must not be
            // found, whatever its name attribute says.
            Node e = d.createNode(NodeType::Element, "copiers", "urn:other");
            e.setAttribute("name", name());
            root.appendChild(e);
            what = "namespaced";
            break;
        }
        case 10:
            if (random() % 20 == 0) {
                // The root variable holds the whole tree while the document has no root element.
                // This runs about once in 240 steps (12 times 20).
                d.documentElement().parent().removeChild(root);
                d.node().appendChild(root);
                what = "root out and back";
            }
            break;
        case 11:
            if (some && some.name() != "services") {
                some.setText("content");
                // Appending a node that is already a child moves it, so of two elements named 'a'
                // the later one now comes first.
                root.appendChild(some);
                what = "move to the end";
            }
            break;
        }
        // Also runs when a guard skipped the change; the label is then empty.
        Agree(what);
    }
}

TEST_F(PathIndex, FollowsANewContent) {
    // Looks the node up before the reload, so that an answer kept from the old content would show
    // below.
    ASSERT_TRUE(d.node().selectSingleNode("/casperon/services/service[@serviceID='a']"));
    ASSERT_TRUE(d.loadXml("<casperon><copiers name='x'/></casperon>"));
    EXPECT_FALSE(d.node().selectSingleNode("/casperon/services/service[@serviceID='a']"));
    EXPECT_EQ(d.node().selectSingleNode("/casperon/copiers[@name='x']"), d.documentElement().firstChild());
    Document other;
    ASSERT_TRUE(other.loadXml("<casperon><copiers name='y'/></casperon>"));
    d.takeContent(other);
    EXPECT_FALSE(d.node().selectSingleNode("/casperon/copiers[@name='x']"));
    EXPECT_TRUE(d.node().selectSingleNode("/casperon/copiers[@name='y']"));
}

// A literal with a character that XPath does not take is refused by the look-up as by the full evaluation.
TEST_F(PathIndex, RefusesWhatTheFullEvaluationRefuses) {
    const struct {
        std::string expression;
        // True demands that the full evaluation throws. False leaves its verdict open, and the
        // look-up only has to follow it.
        bool refused;
    } cases[] = {
        {"/casperon/services/service[@serviceID='a\x04']", true},
        {"/casperon/services/service[@serviceID=\"\x1f\"]", true},
        {"/casperon/services/service[@serviceID='a\t']", false},
        {"/casperon/services/service[@serviceID='\xEF\xBF\xBE']", false},
        {"/casperon/services/service[@serviceID='\xC3\xA9']", false},
    };
    for (const auto& c : cases) {
        bool fullRefused = false;
        try {
            d.node().selectNodes(c.expression);
        } catch (const Error&) {
            fullRefused = true;
        }
        EXPECT_TRUE(fullRefused || !c.refused) << c.expression;
        if (fullRefused) {
            EXPECT_THROW(d.node().selectSingleNode(c.expression), Error) << c.expression;
        } else {
            // None of these literals equals the one serviceID, 'a', so an accepted expression
            // finds nothing.
            EXPECT_FALSE(d.node().selectSingleNode(c.expression)) << c.expression;
        }
    }
}

} // namespace
} // namespace tessaly::xml
