// Where the URLs given to open send their requests.
#include <gtest/gtest.h>

#include "net/http_errors.h"
#include "target.h"

namespace {

using tessaly::xml::http::parseTarget;

TEST(XmlHttpTarget, SchemePortAndPath) {
    struct Case {
        const char* url;
        bool secure;
        const char* host;
        std::uint16_t port;
        const char* path;
    };
    // A port left out comes from the scheme, 80 for http and 443 for https, and the scheme is
    // matched in either case. The fragment is dropped, and a query without a path gets a slash in
    // front, so "?a=1#top" gives "/?a=1". The brackets of an IPv6 host are not part of the host.
    for (const Case& c : {Case{"http://copier/qvr.html", false, "copier", 80, "/qvr.html"},
                          Case{"HTTPS://copier.test", true, "copier.test", 443, "/"},
                          Case{"http://10.0.0.5:8080?a=1#top", false, "10.0.0.5", 8080, "/?a=1"},
                          Case{"https://[fe80::1]:8443/x?y#z", true, "fe80::1", 8443, "/x?y"},
                          Case{"http://[::1]/", false, "::1", 80, "/"}}) {
        SCOPED_TRACE(c.url);
        const auto target = parseTarget(c.url);
        EXPECT_EQ(target.secure, c.secure);
        EXPECT_EQ(target.host, c.host);
        EXPECT_EQ(target.port, c.port);
        EXPECT_EQ(target.path, c.path);
    }
}

TEST(XmlHttpTarget, RefusedWithTheClientsNumber) {
    namespace error = tessaly::net::http::error;
    struct Case {
        const char* url;
        std::uint32_t code;
    };
    for (const Case& c :
         {Case{"file:///etc/passwd", error::UnrecognizedScheme}, Case{"/qvr.html", error::InvalidUrl},
          Case{"http://", error::InvalidUrl}, Case{"http://:80/", error::InvalidUrl},
          Case{"http://a@copier/", error::InvalidUrl}, Case{"http://copier:0/", error::InvalidUrl},
          Case{"http://copier:80x/", error::InvalidUrl}, Case{"http://[::1/", error::InvalidUrl},
          Case{"http://[::1]x/", error::InvalidUrl}}) {
        SCOPED_TRACE(c.url);
        try {
            // A call that returns is reported as taken, and an exception other than HttpError
            // fails the test too. A foreign scheme has a code of its own. A URL with no scheme, an
            // empty host, user info, port 0 or stray text after the port or bracket is InvalidUrl.
            parseTarget(c.url);
            ADD_FAILURE() << "taken";
        } catch (const tessaly::net::http::HttpError& e) {
            EXPECT_EQ(e.code(), c.code);
        }
    }
}

} // namespace
