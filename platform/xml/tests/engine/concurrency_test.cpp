// One free-threaded document used by readers and writers on several threads at once.
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "xml/document.h"
#include "xml/error.h"
#include "xml/node_list.h"

namespace tessaly::xml {
namespace {

// Puts free-threaded documents under load from several threads that change, query, move and reload
// shared nodes, then checks what is left. Reader and writer threads assert nothing themselves;
// readers raise an atomic flag that the main thread examines after joining them. Assertions that
// leave a test early stand before the first thread starts, because destroying a joinable
// std::thread ends the program. The closing counts are taken after the joins, when nothing can
// change the documents any more.
TEST(ConcurrencyTest, ReadersAndWritersOnOneDocument) {
    Document d(Threading::Free);
    ASSERT_TRUE(d.loadXml("<casperon><profiledata/><copiers/></casperon>"));
    d.setSelectionLanguage(SelectionLanguage::XPath);
    constexpr int kWriters = 4;
    constexpr int kPerWriter = 300;
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
        // w is captured by value because the loop changes it while the thread runs; the names
        // captured by reference outlive the threads, which are joined below.
        threads.emplace_back([&, w] {
            // One scratch document per writer, so its document node never has to hold the profiles
            // of two threads at once.
            Document scratch(Threading::Free);
            for (int i = 0; i < kPerWriter; ++i) {
                const Node parent = d.documentElement().selectSingleNode("profiledata");
                Node profile = d.createElement("profile");
                // The name is set before the node is appended, so a reader that finds a profile
                // can demand the attribute. Writer 2 in round 17 names it "2-17".
                profile.setAttribute("name", std::to_string(w) + "-" + std::to_string(i));
                parent.appendChild(profile);
                // Whatever happens in these rounds, the profile ends under profiledata again, so
                // the final count does not depend on them.
                if (i % 3 == 0) {
                    parent.removeChild(profile);
                    scratch.node().appendChild(profile); // into another document and back
                    scratch.node().removeChild(profile);
                    parent.appendChild(profile);
                }
                // Rounds 0, 5, ... 295 make 60 clones per writer. A clone is needed, since
                // appending the profile itself would move it out of profiledata.
                if (i % 5 == 0) {
                    d.documentElement().selectSingleNode("copiers").appendChild(profile.cloneNode(true));
                }
            }
        });
    }
    for (int r = 0; r < 3; ++r) {
        threads.emplace_back([&] {
            for (int i = 0; i < 400; ++i) {
                // The result mixes profiles with their clones under copiers, and its size depends
                // on timing, so only the name and the attribute of each node are checked.
                const NodeList all = d.node().selectNodes("//profile");
                for (const Node& n : all) {
                    if (n.name() != "profile" || !n.getAttribute("name")) {
                        failed = true;
                    }
                }
                // A walk whose node may be moved to another document under it.
                const Node profiles = d.documentElement().firstChild();
                // A profile that moves away during the walk loses its old siblings, so the walk
                // may end early; that is no failure, and the number of steps is not checked.
                for (Node c = profiles.firstChild(); c; c.toNextSibling()) {
                    if (c.type() != NodeType::Element || !c.getAttribute("name")) {
                        failed = true;
                    }
                }
                Document copy;
                // Text written in the middle of the changes must still be well formed, which
                // loading it into a private document proves.
                if (!copy.loadXml(d.xml())) {
                    failed = true;
                }
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_FALSE(failed);
    // 4 writers times 300 rounds give 1200 profiles, none lost or doubled by the moves.
    EXPECT_EQ(d.node().selectNodes("/casperon/profiledata/profile").size(),
              std::size_t(kWriters * kPerWriter));
    // 1200 / 5 = 240 clones.
    EXPECT_EQ(d.node().selectNodes("/casperon/copiers/profile").size(),
              std::size_t(kWriters * kPerWriter / 5));
    Document back;
    EXPECT_TRUE(back.loadXml(d.xml()));
}

// A node passed between documents that die right after, while other threads read through their own handles
// of it: a reader that found an earlier document must still be able to take its lock.
TEST(ConcurrencyTest, ReadersOfANodeMovedBetweenShortLivedDocuments) {
    Document home(Threading::Free);
    ASSERT_TRUE(home.loadXml("<casperon><profile name='moved'><value/></profile></casperon>"));
    const Node moved = home.documentElement().firstChild();
    std::atomic<bool> done{false};
    std::atomic<bool> failed{false};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        // Each reader holds its own handle, copied on capture, and shares only the node behind it.
        readers.emplace_back([&, held = moved] {
            while (!done) {
                if (held.getAttribute("name") != "moved" || held.firstChild().name() != "value") {
                    failed = true;
                }
                const Node copy = held; // counted without the lock
                const Node parent = copy.parent();
                // Two parents are acceptable: casperon while the node is at home, and a document
                // node while it is being passed on.
                if (parent.type() != NodeType::Document && parent.name() != "casperon") {
                    failed = true;
                }
            }
        });
    }
    for (int i = 0; i < 2000; ++i) {
        // Each round destroys its document at the closing brace, so from the second round on the
        // node is taken over after its last document has gone.
        Document passing(Threading::Free);
        passing.node().appendChild(moved);
    }
    // The node returns home before done is set, so the readers also run through this last move.
    home.documentElement().appendChild(moved);
    done = true;
    for (auto& t : readers) {
        t.join();
    }
    EXPECT_FALSE(failed);
    EXPECT_EQ(moved.parent(), home.documentElement());
    EXPECT_EQ(home.documentElement().selectNodes("profile").size(), 1u);
}

// Changes and a transformation that name the document node of a document another thread keeps loading: a
// load puts a new node behind it, so it is read only under its owner's lock, and each change is refused as on
// a document at rest.
TEST(ConcurrencyTest, ChangesNamingADocumentNodeThatALoadRewrites) {
    Document loading(Threading::Free);
    ASSERT_TRUE(loading.loadXml("<a/>"));
    Document other(Threading::Free);
    ASSERT_TRUE(other.loadXml("<b k='v'><c/></b>"));
    Document sheet;
    ASSERT_TRUE(sheet.loadXml(
        "<xsl:stylesheet xmlns:xsl='http://www.w3.org/1999/XSL/Transform' version='1.0'>"
        "<xsl:output method='text'/><xsl:template match='/'><xsl:value-of select='name(*)'/></xsl:template>"
        "</xsl:stylesheet>"));
    const Node target = other.documentElement();
    const Node spare = other.createElement("d");
    const Node rewritten = loading.node();
    // Each call has one wrong argument, the document node. As a new child it breaks the hierarchy,
    // as a reference or old child it is not under target, and as an attribute it has the wrong
    // type.
    const struct {
        const char* change;
        std::function<void()> call;
        Errc refused;
    } changes[] = {
        {"appendChild", [&] { target.appendChild(rewritten); }, Errc::HierarchyRequest},
        {"insertBefore's reference", [&] { target.insertBefore(spare, rewritten); }, Errc::NotChild},
        {"removeChild", [&] { target.removeChild(rewritten); }, Errc::NotChild},
        {"replaceChild's new child", [&] { target.replaceChild(rewritten, target.firstChild()); },
         Errc::HierarchyRequest},
        {"replaceChild's old child", [&] { target.replaceChild(spare, rewritten); }, Errc::NotChild},
        {"setAttributeNode", [&] { target.setAttributeNode(rewritten); }, Errc::WrongNodeType},
    };
    std::atomic<bool> done{false};
    std::thread loader([&] {
        for (int i = 0; !done; ++i) {
            // Round 0 loads z, round 1 loads a, and so on, so the root's name tells which load a
            // reader saw.
            if (!loading.loadXml(i % 2 ? "<a/>" : "<z/>")) {
                return;
            }
        }
    });
    for (int round = 0; round < 300; ++round) {
        for (const auto& c : changes) {
            try {
                c.call();
                ADD_FAILURE() << c.change << " was not refused";
            } catch (const Error& e) {
                EXPECT_EQ(e.code(), c.refused) << c.change << ": " << e.what();
            }
        }
        // The sheet writes the root element's name as plain text. Either name is right, but an
        // empty result would mean that the transformation saw the document between two contents.
        const std::string name = rewritten.transformNode(sheet.node());
        EXPECT_TRUE(name == "a" || name == "z") << name;
    }
    done = true;
    loader.join();
    // None of the 1800 refused calls may leave a trace, not even the replaceChild that names the
    // real child c.
    EXPECT_EQ(other.documentElement().xml(), "<b k=\"v\"><c/></b>");
    EXPECT_EQ(loading.node().childCount(), 1u);
}

} // namespace
} // namespace tessaly::xml
