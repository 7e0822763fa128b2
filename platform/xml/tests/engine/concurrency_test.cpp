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

} // namespace
} // namespace tessaly::xml
