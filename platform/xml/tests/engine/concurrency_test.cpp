// One free-threaded document used by readers and writers on several threads at once.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "xml/document.h"
#include "xml/node_list.h"

namespace tessaly::xml {
namespace {

TEST(ConcurrencyTest, ReadersAndWritersOnOneDocument) {
    Document d(Threading::Free);
    ASSERT_TRUE(d.loadXml("<casperon><profiledata/><copiers/></casperon>"));
    d.setSelectionLanguage(SelectionLanguage::XPath);
    constexpr int kWriters = 4;
    constexpr int kPerWriter = 300;
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back([&, w] {
            Document scratch(Threading::Free);
            for (int i = 0; i < kPerWriter; ++i) {
                const Node parent = d.documentElement().selectSingleNode("profiledata");
                Node profile = d.createElement("profile");
                profile.setAttribute("name", std::to_string(w) + "-" + std::to_string(i));
                parent.appendChild(profile);
                if (i % 3 == 0) {
                    parent.removeChild(profile);
                    scratch.node().appendChild(profile); // into another document and back
                    scratch.node().removeChild(profile);
                    parent.appendChild(profile);
                }
                if (i % 5 == 0) {
                    d.documentElement().selectSingleNode("copiers").appendChild(profile.cloneNode(true));
                }
            }
        });
    }
    for (int r = 0; r < 3; ++r) {
        threads.emplace_back([&] {
            for (int i = 0; i < 400; ++i) {
                const NodeList all = d.node().selectNodes("//profile");
                for (const Node& n : all) {
                    if (n.name() != "profile" || !n.getAttribute("name")) {
                        failed = true;
                    }
                }
                Document copy;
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
    EXPECT_EQ(d.node().selectNodes("/casperon/profiledata/profile").size(),
              std::size_t(kWriters * kPerWriter));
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
        readers.emplace_back([&, held = moved] {
            while (!done) {
                if (held.getAttribute("name") != "moved" || held.firstChild().name() != "value") {
                    failed = true;
                }
                const Node copy = held; // counted without the lock
                const Node parent = copy.parent();
                if (parent.type() != NodeType::Document && parent.name() != "casperon") {
                    failed = true;
                }
            }
        });
    }
    for (int i = 0; i < 2000; ++i) {
        Document passing(Threading::Free);
        passing.node().appendChild(moved);
    }
    home.documentElement().appendChild(moved);
    done = true;
    for (auto& t : readers) {
        t.join();
    }
    EXPECT_FALSE(failed);
    EXPECT_EQ(moved.parent(), home.documentElement());
    EXPECT_EQ(home.documentElement().selectNodes("profile").size(), 1u);
}

} // namespace
} // namespace tessaly::xml
