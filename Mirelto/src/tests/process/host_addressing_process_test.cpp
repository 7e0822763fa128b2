// Host addressing against the FTP service of the server: this PC's profiles on a copier (recognised by the
// services' hostid) get the host and port the service gives, by address or by DNS name, and those whose host
// changed are marked for sending; this PC's own address in place of the service's; the mode's codes; a change
// of hostaddressing through the copier's properties; the answer of a DNS server of the test's own, in a
// network namespace of its own.
#include <gtest/gtest.h>

#include "dns_peer.h"
#include "driver_process.h"
#include "net/host_address.h"
#include "net/host_lookup.h"
#include "testsupport/netns.h"

namespace mirelto {
namespace {

using testing::CopierXml;
using testing::PageText;

// Gives a copier profiles and an FTP service with chosen values, lets the driver apply host
// addressing, and reads each profile's host and opcode back from the document. The free functions
// build the parts, and HostAddressing::Copier installs them and binds the driver. A test then sets
// the work off by the load notification, by SetHostAddressingMode or by writing the hostaddressing
// property. OwnNetwork and its descendants run the server in a network namespace, so that the PC's
// address is known or absent. DnsResolution adds a DNS server on that namespace's loopback
// address.
constexpr char kCopier[] = "/casperon/copierdata/copier[@ip='192.0.2.7']";

// The page with the copier's DNS servers replaced (none when empty).
std::string PageWithDns(std::string_view primary) {
    std::string page = PageText("copier_utf8.xml");
    // The lengths 10 and 13 are those of the two addresses searched for. Both must be in the page:
    // a failed find gives npos, and replace or erase would then throw. The secondary server is
    // removed in every case.
    page.replace(page.find("192.0.2.53"), 10, primary);
    page.erase(page.find("198.51.100.53"), 13);
    return page;
}

// A DESKTOP profile of the PC with hostid, its opcode and host (no host property for "-").
std::string Profile(std::string_view name, std::string_view opcode, std::string_view host,
                    std::string_view hostId = testing::kHostId) {
    // The texts go in unescaped. An apostrophe is fine here, since the attributes use double
    // quotes, but markup characters would break the document.
    std::string xml = "<profile name=\"" + std::string(name) + "\" profiletype=\"DESKTOP\" opcode=\"" +
                      std::string(opcode) + "\"><properties>";
    // An empty host still makes a property with an empty value, which the driver fills in; "-"
    // leaves the property out, and then none is added.
    if (host != "-")
        xml += "<property name=\"host\" type=\"STRING\" persist=\"true\"><value>" + std::string(host) +
               "</value></property>";
    return xml + "<property name=\"port\" type=\"INTEGER\" persist=\"false\"><value>4687</value></property>" +
           "<property name=\"hostid\" type=\"STRING\"><value>" + std::string(hostId) +
           "</value></property></properties></profile>";
}

// This PC's address as the driver finds it; the service's address of the tests when the PC has none.
std::string Pc() {
    const auto address = tessaly::net::hostIPv4Address();
    return address ? tessaly::net::formatIPv4(*address) : "192.0.2.10";
}

// The service's host values with this PC's address as the current and the previous one.
testing::ServiceValues PcHost() {
    testing::ServiceValues host = testing::DefaultHost();
    // Equal values mean that the address has not changed since last time. Tests of a change set
    // prevhostip to something else afterwards.
    host["hostip"] = host["prevhostip"] = Pc();
    return host;
}

// The copier's hostaddressing property, as the copier collection makes it; none for an empty text.
std::string Addressing(std::string_view value) {
    // An absent property is a case of its own, different from one with an empty value, so no
    // element is made at all.
    if (value.empty())
        return {};
    return "<properties><property name=\"hostaddressing\" type=\"STRING\" access=\"READWRITE\" "
           "notifybeforechange=\"true\" notifyafterchange=\"true\"><value>" +
           std::string(value) + "</value></property></properties>";
}

class HostAddressing : public testing::DriverProcess {
protected:
    // Hides the inherited Copier, hence the qualified call below. The default host is worked out
    // anew at each call, and an empty page stands for one without DNS servers. Callers wrap it in
    // ASSERT_NO_FATAL_FAILURE, as its assertions end just this helper.
    void Copier(std::string_view attributes, std::string_view children,
                const testing::ServiceValues& host = PcHost(), std::string_view page = {}) {
        ASSERT_NO_FATAL_FAILURE(Install(
            CopierXml("192.0.2.7", page.empty() ? PageWithDns("") : std::string(page), attributes, children),
            host));
        driver = DriverProcess::Copier(u"192.0.2.7");
        ASSERT_TRUE(driver);
        ASSERT_EQ(driver->QueryInterface(IID_IVarnoXBCopierInternal, reinterpret_cast<void**>(&internal)),
                  S_OK);
    }
    void TearDown() override {
        internal.Release();
        driver.Release();
        DriverProcess::TearDown();
    }
    // The document's load notification, as the load walk of the server sends it.
    void Loaded() {
        CComPtr<IVarnoXBNotify> notify;
        ASSERT_EQ(driver->QueryInterface(IID_IVarnoXBNotify, reinterpret_cast<void**>(&notify)), S_OK);
        // Starts as FALSE, so TRUE can only have come from the driver.
        BOOL skipChildren = FALSE;
        ASSERT_EQ(notify->OnLoadNotify(&skipChildren), S_OK);
        EXPECT_TRUE(skipChildren) << "the walk leaves the copier's children alone";
    }
    // "<host>/<opcode>" of a profile.
    std::string State(std::string_view profile) {
        const std::string at =
            std::string(kCopier) + "/profiles/profile[@name='" + std::string(profile) + "']";
        return Text(at + "/properties/property[@name='host']/value") + "/" + Text(at + "/@opcode");
    }
    std::string Mode() { return Text(std::string(kCopier) + "/@hostaddressingmode"); }
    // Goes through the property collection instead of the driver's own method, so a refusal by the
    // store comes back as the result. The first failing step decides what is returned.
    HRESULT PutAddressing(const char16_t* value) {
        CComPtr<IVarnoXBProperties> properties;
        CComPtr<IVarnoXBProperty> property;
        HRESULT hr = driver->get_Properties(&properties);
        if (SUCCEEDED(hr))
            hr = properties->get_Item(CComVariant(u"hostaddressing"), &property);
        return SUCCEEDED(hr) ? property->put_Value(CComVariant(value)) : hr;
    }

    CComPtr<IVarnoXBCopier> driver;
    CComPtr<IVarnoXBCopierInternal> internal;
};

TEST_F(HostAddressing, OnlyThisPcsProfilesGetItsHostAndChangedOnesAreMarked) {
    testing::ServiceValues host = PcHost();
    // The previous address now differs from the current one, as after a move of this PC; an empty
    // host is measured against it.
    host["prevhostip"] = "192.0.2.9";
    ASSERT_NO_FATAL_FAILURE(
        Copier("hostaddressingmode=\"0\"",
               "<profiles>" + Profile("moved", "NOOP", "192.0.2.9") + Profile("same", "NOOP", Pc()) +
                   Profile("new", "ADD", "192.0.2.9") + Profile("deleted", "DELETE", "192.0.2.9") +
                   Profile("restarted", "NOOP", "") + Profile("nohost", "NOOP", "-") +
                   Profile("other", "NOOP", "192.0.2.99", "0200000000ff") +
                   Profile("longer", "NOOP", "192.0.2.9", "02000000ab10'") + "</profiles>",
               host));
    Loaded();
    EXPECT_EQ(State("moved"), Pc() + "/UPDATE");
    EXPECT_EQ(State("same"), Pc() + "/NOOP");
    EXPECT_EQ(State("new"), Pc() + "/ADD");
    EXPECT_EQ(State("deleted"), Pc() + "/DELETE");
    EXPECT_EQ(State("restarted"), Pc() + "/UPDATE") << "an empty host is compared with the previous address";
    EXPECT_EQ(State("nohost"), "/NOOP");
    EXPECT_EQ(State("other"), "192.0.2.99/NOOP") << "another PC's profile";
    // The hostid has an apostrophe at its end, which makes it a different identifier; the match is
    // on the whole text.
    EXPECT_EQ(State("longer"), "192.0.2.9/NOOP");
    // The profile was installed with persist "true" on its host; applying the address turns it to
    // "false".
    EXPECT_EQ(Text(std::string(kCopier) +
                   "/profiles/profile[@name='moved']/properties/property[@name='host']/@persist"),
              "false");
    EXPECT_FALSE(Exists(std::string(kCopier) + "/profilescorrected")) << "not validated: no first decision";
}

TEST_F(HostAddressing, AnIdentifierWithAQuoteMatchesOnlyItself) {
    // Install is called directly because the helper takes no hostid. An apostrophe would end a
    // quoted text in an XPath query, and the other profiles carry pieces of "pc'1", so a query
    // that matched by pieces would mark them too.
    ASSERT_NO_FATAL_FAILURE(Install(CopierXml("192.0.2.7", PageWithDns(""), "",
                                              "<profiles>" + Profile("mine", "NOOP", "x", "pc'1") +
                                                  Profile("other", "NOOP", "x", "pc") +
                                                  Profile("quote", "NOOP", "x", "'") + "</profiles>"),
                                    PcHost(), "pc'1"));
    driver = DriverProcess::Copier(u"192.0.2.7");
    ASSERT_TRUE(driver);
    Loaded();
    EXPECT_EQ(State("mine"), Pc() + "/UPDATE");
    EXPECT_EQ(State("other"), "x/NOOP");
    EXPECT_EQ(State("quote"), "x/NOOP");
}

TEST_F(HostAddressing, AfterARestartUnchangedAddressesKeepTheirProfilesInStep) {
    ASSERT_NO_FATAL_FAILURE(Copier("", "<profiles>" + Profile("restarted", "NOOP", "") + "</profiles>"));
    Loaded();
    // The empty host is filled in, but the previous address equals the current one, so nothing
    // needs sending.
    EXPECT_EQ(State("restarted"), Pc() + "/NOOP");
}

TEST_F(HostAddressing, ANewPortMarksEveryProfileOfThisPc) {
    testing::ServiceValues host = PcHost();
    // The host stays as it was; the port alone differs from the 4687 in the profiles.
    host["port"] = "2121";
    ASSERT_NO_FATAL_FAILURE(Copier("",
                                   "<profiles>" + Profile("a", "NOOP", Pc()) + Profile("b", "ADD", Pc()) +
                                       Profile("c", "NOOP", "x", "0200000000ff") + "</profiles>",
                                   host));
    Loaded();
    const std::string a = std::string(kCopier) + "/profiles/profile[@name='a']";
    EXPECT_EQ(Text(a + "/properties/property[@name='port']/value"), "2121");
    // A changed port is enough for UPDATE even with the same host. A profile to be added keeps
    // ADD, and the one with another hostid keeps its old port.
    EXPECT_EQ(Text(a + "/@opcode"), "UPDATE");
    EXPECT_EQ(Text(std::string(kCopier) + "/profiles/profile[@name='b']/@opcode"), "ADD");
    EXPECT_EQ(
        Text(std::string(kCopier) + "/profiles/profile[@name='c']/properties/property[@name='port']/value"),
        "4687");
}

TEST_F(HostAddressing, AValidatedCopierGetsItsFirstDecisionAtLoad) {
    ASSERT_NO_FATAL_FAILURE(
        Copier("hostaddressingmode=\"1\"", "<validated persist=\"false\">true</validated><profiles>" +
                                               Profile("a", "NOOP", "desk.lan") + "</profiles>"));
    Loaded();
    EXPECT_EQ(State("a"), "desk.lan/NOOP") << "the stored mode, by DNS name";
    EXPECT_EQ(Mode(), "1") << "hostaddressing absent reads as by address: nothing decided";
    // Records that the first decision has been taken; a copier that is not validated gets no such
    // element.
    EXPECT_EQ(Text(std::string(kCopier) + "/profilescorrected"), "true");
    EXPECT_EQ(Text(std::string(kCopier) + "/profilescorrected/@persist"), "false");
}

TEST_F(HostAddressing, AutomaticAddressingWithoutADnsServerIsByAddress) {
    ASSERT_NO_FATAL_FAILURE(
        Copier("hostaddressingmode=\"1\"", Addressing("0") +
                                               "<validated persist=\"false\">true</validated><profiles>" +
                                               Profile("a", "NOOP", "desk.lan") + "</profiles>"));
    Loaded();
    // Automatic addressing falls back from name to address because the page lists no DNS server;
    // the profile's desk.lan is then replaced and marked.
    EXPECT_EQ(Mode(), "0");
    EXPECT_EQ(State("a"), Pc() + "/UPDATE");
}

TEST_F(HostAddressing, TheModeIsSetOnlyWhileAddressingIsAutomatic) {
    // The first four rows are refused: a mode of 2 does not exist, and with addressing "1", absent
    // or "7" the mode may not be set. The last two have addressing "0" and succeed, one of them
    // from a stored mode of "7".
    const struct {
        const char* addressing;
        const char* stored;
        QvrHostAddressingMode mode;
        HRESULT answer;
        const char* reported;
        const char* after;
        std::string host;
    } rows[] = {
        {"0", "0", static_cast<QvrHostAddressingMode>(2), E_INVALIDARG, "0x82150610", "0", "old/NOOP"},
        {"1", "0", qvrHostAddressingMode_DnsName, E_FAIL, "0x82150611", "0", "old/NOOP"},
        {"", "0", qvrHostAddressingMode_DnsName, E_FAIL, "0x82150611", "0", "old/NOOP"},
        {"7", "0", qvrHostAddressingMode_DnsName, E_FAIL, "0x82150611", "0", "old/NOOP"},
        {"0", "7", qvrHostAddressingMode_DnsName, S_OK, "", "1", "desk.lan/UPDATE"},
        {"0", "1", qvrHostAddressingMode_IP, S_OK, "", "0", Pc() + "/UPDATE"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.addressing) + " " + row.stored);
        ASSERT_NO_FATAL_FAILURE(
            Copier("hostaddressingmode=\"" + std::string(row.stored) + "\"",
                   Addressing(row.addressing) + "<profiles>" + Profile("a", "NOOP", "old") + "</profiles>"));
        QvrHostAddressingMode before{};
        ASSERT_EQ(internal->GetHostAddressingMode(&before), S_OK);
        // Just a stored "1" reads as by name; the unknown "7" reads as by address.
        EXPECT_EQ(before,
                  std::string(row.stored) == "1" ? qvrHostAddressingMode_DnsName : qvrHostAddressingMode_IP);
        // Clears the error left by the row before, so that the rows that succeed find an empty
        // text.
        SetErrorInfo(0, nullptr);
        EXPECT_EQ(internal->SetHostAddressingMode(row.mode), row.answer);
        const std::string text = casperon::testing::ErrorText();
        // Takes the code out of a text holding "(0x82150610)": one past the bracket, ten
        // characters, which are 0x and eight digits.
        EXPECT_EQ(text.empty() ? "" : text.substr(text.rfind("(0x") + 1, 10), row.reported);
        // A refused call must leave both the stored mode and the profile as they were.
        EXPECT_EQ(Mode(), row.after);
        EXPECT_EQ(State("a"), row.host);
    }
}

TEST_F(HostAddressing, AStaticAddressIsWhatTheCopierGetsByName) {
    testing::ServiceValues host = PcHost();
    // With a static address, choosing the name mode still hands out the address, where the table
    // above expects desk.lan for the same call.
    host["staticIP"] = "true";
    ASSERT_NO_FATAL_FAILURE(
        Copier("hostaddressingmode=\"0\"",
               Addressing("0") + "<profiles>" + Profile("a", "NOOP", "old") + "</profiles>", host));
    EXPECT_EQ(internal->SetHostAddressingMode(qvrHostAddressingMode_DnsName), S_OK);
    EXPECT_EQ(State("a"), Pc() + "/UPDATE");
}

TEST_F(HostAddressing, ChangingHostaddressingThroughThePropertiesReappliesIt) {
    ASSERT_NO_FATAL_FAILURE(
        Copier("hostaddressingmode=\"0\"",
               Addressing("1") + "<profiles>" + Profile("a", "NOOP", Pc()) + "</profiles>"));
    EXPECT_EQ(PutAddressing(u"3"), E_INVALIDARG) << "no such addressing";
    // Drops the error of the refused value 3, so the code checked below belongs to the second
    // refusal.
    SetErrorInfo(0, nullptr);
    EXPECT_EQ(PutAddressing(u"2"), E_INVALIDARG) << "no DNS server resolves this PC: the store refuses";
    EXPECT_NE(casperon::testing::ErrorText().find("(0x82150614)"), std::string::npos);
    // Refused before the change: the old value and the mode both stand.
    EXPECT_EQ(Text(std::string(kCopier) + "/properties/property[@name='hostaddressing']/value"), "1");
    EXPECT_EQ(Mode(), "0");

    // Back by address, then automatic: without DNS servers the copier keeps the address.
    ASSERT_NO_FATAL_FAILURE(
        Copier("hostaddressingmode=\"1\"",
               Addressing("2") + "<profiles>" + Profile("a", "NOOP", "desk.lan") + "</profiles>"));
    EXPECT_EQ(PutAddressing(u"1"), S_OK);
    EXPECT_EQ(Mode(), "0");
    EXPECT_EQ(State("a"), Pc() + "/UPDATE");
    // Installed afresh to start from mode 1 and desk.lan again. After the step above the mode is
    // already 0, and the next change would show nothing.
    ASSERT_NO_FATAL_FAILURE(
        Copier("hostaddressingmode=\"1\"",
               Addressing("2") + "<profiles>" + Profile("a", "NOOP", "desk.lan") + "</profiles>"));
    EXPECT_EQ(PutAddressing(u"0"), S_OK);
    EXPECT_EQ(Mode(), "0");
    EXPECT_EQ(State("a"), Pc() + "/UPDATE");
}

// The server in a network namespace of the test's own, in which this PC's only address is the one its
// interface v0 holds (address with its prefix), or none for an empty text.
class OwnNetwork : public HostAddressing {
protected:
    explicit OwnNetwork(std::string address) : address_(std::move(address)) {}
    void SetUp() override {
        // Making a namespace needs rights the machine may not grant; the test is then skipped with
        // the reason and ns stays null.
        try {
            ns = std::make_unique<tessaly::net::testing::NetworkNamespace>();
        } catch (const std::exception& e) {
            GTEST_SKIP() << "network namespaces cannot be made here: " << e.what();
        }
        HostAddressing::SetUp();
        // A new namespace has its loopback interface down, and the DNS tests need 127.0.0.1.
        ns->ip({"link", "set", "lo", "up"});
        if (!address_.empty()) {
            // A veth interface comes as a pair and carries nothing until both ends are up, so v1
            // is set up as well though it gets no address.
            ns->ip({"link", "add", "v0", "type", "veth", "peer", "name", "v1"});
            ns->ip({"link", "set", "v0", "up"});
            ns->ip({"link", "set", "v1", "up"});
            ns->ip({"addr", "add", address_, "dev", "v0"});
        }
        ::setenv("TESSALY_EVENTLOG", log.c_str(), 1);
        // Started by hand, as the bus would start it outside the namespace. The event log variable
        // is set around this line alone because the child copies the environment when it starts.
        server = std::make_unique<tessaly::testing::Subprocess>(
            std::vector<std::string>{"ip", "netns", "exec", ns->name(), CASPERON_EXECUTABLE, "/Embedding"});
        ::unsetenv("TESSALY_EVENTLOG");
        // Waits until the server on the bus is this very process; an earlier call could make the
        // bus start another one. The process numbers agree because ip replaces itself with the
        // command it runs.
        ASSERT_TRUE(
            casperon::testing::Eventually([&] { return casperon::testing::ServerPid() == server->pid(); }));
    }
    void TearDown() override {
        // TearDown runs even after a skip, when the base SetUp was never reached and there is
        // nothing to undo.
        if (!ns)
            return;
        HostAddressing::TearDown();
        server.reset();
    }
    // The FTP service's own hostip.
    std::string ServiceAddress() {
        // Read from the service's element in the document, to show whether applying an address to
        // profiles altered the service.
        return Text("/casperon/services/service[@serviceID='ftp']/properties/property[@name='hostip']/value");
    }
    // Host values whose current and previous address is the text.
    static testing::ServiceValues ServiceAt(const std::string& address) {
        testing::ServiceValues host = testing::DefaultHost();
        host["hostip"] = host["prevhostip"] = address;
        return host;
    }

    std::unique_ptr<tessaly::net::testing::NetworkNamespace> ns;
    std::unique_ptr<tessaly::testing::Subprocess> server;

private:
    std::string address_;
};

class PcWithAnAddress : public OwnNetwork {
protected:
    // The prefix is for the ip command; the profiles get the address without it.
    PcWithAnAddress() : OwnNetwork("10.217.5.5/24") {}
};

class PcWithoutAnAddress : public OwnNetwork {
protected:
    PcWithoutAnAddress() : OwnNetwork("") {}
};

TEST_F(PcWithAnAddress, ItsAddressStandsInForTheServicesAndTheServiceKeepsItsOwn) {
    ASSERT_NO_FATAL_FAILURE(Copier("hostaddressingmode=\"0\"",
                                   "<profiles>" + Profile("a", "NOOP", "192.0.2.44") +
                                       Profile("b", "ADD", "192.0.2.44") + Profile("restarted", "NOOP", "") +
                                       "</profiles>",
                                   ServiceAt("192.0.2.44")));
    Loaded();
    EXPECT_EQ(State("a"), "10.217.5.5/UPDATE");
    EXPECT_EQ(State("b"), "10.217.5.5/ADD");
    EXPECT_EQ(State("restarted"), "10.217.5.5/UPDATE") << "compared with the service's previous address";
    EXPECT_EQ(ServiceAddress(), "192.0.2.44") << "the service is not changed";
}

TEST_F(PcWithoutAnAddress, TheServicesAddressStands) {
    const struct {
        const char* hostip;
        const char* a;
        const char* what;
    } rows[] = {{"192.0.2.44", "192.0.2.44/UPDATE", "the service's address"},
                {"", "192.0.2.10/NOOP", "an empty address is no new host"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        testing::ServiceValues host = testing::DefaultHost();
        // Only the current address is set; the previous one keeps its default, so the empty host
        // of profile b counts as changed when hostip is 192.0.2.44.
        host["hostip"] = row.hostip;
        ASSERT_NO_FATAL_FAILURE(Copier("hostaddressingmode=\"0\"",
                                       "<profiles>" + Profile("a", "NOOP", "192.0.2.10") +
                                           Profile("b", "NOOP", "") + "</profiles>",
                                       host));
        Loaded();
        EXPECT_EQ(State("a"), row.a);
        EXPECT_EQ(State("b"), std::string(row.hostip) + "/" + (*row.hostip ? "UPDATE" : "NOOP"));
        EXPECT_EQ(ServiceAddress(), row.hostip);
    }
}

// This PC without an address, whose port 53 answers as a DNS server of the copier.
class DnsResolution : public PcWithoutAnAddress {
protected:
    void TearDown() override {
        PcWithoutAnAddress::TearDown();
        // The DNS peer goes after the base has ended the server that may be asking it.
        peer.reset();
    }
    void Serve(std::vector<std::uint8_t> reply) {
        // Closes the previous peer first, so that port 53 is free for the next.
        peer.reset();
        // A socket belongs to the namespace it is made in. Opening it inside lets the peer answer
        // there while running in the test's process.
        const int listening = ns->inside([] { return messaging_test::ListenOn("127.0.0.1", 53); });
        peer = std::make_unique<messaging_test::DnsPeer>(messaging_test::DnsPeer::Reply{std::move(reply)},
                                                         listening);
    }
    static std::vector<std::uint8_t> Answer(std::uint8_t rcode) {
        messaging_test::DnsWriter w;
        w.header(rcode, 1, rcode == 0 ? 1 : 0).question("localhost");
        if (rcode == 0)
            w.record(12, 1, [](messaging_test::DnsWriter& d) { d.u8(127).u8(0).u8(0).u8(1); });
        return w.message();
    }
    static testing::ServiceValues Local(const char* address) {
        testing::ServiceValues host = ServiceAt(address);
        // The name localhost can be resolved without an outside DNS server, which this namespace
        // could not reach.
        host["hostdomainname"] = host["prevhostdomainname"] = "localhost";
        return host;
    }

    std::unique_ptr<messaging_test::DnsPeer> peer;
};

// The reply code the peer sends and the service's address go in; whether the copier's server
// counts as resolving this PC comes out.
struct ResolutionCase {
    const char* what;
    std::uint8_t rcode;
    const char* hostip;
    VARIANT_BOOL resolves;
};

class DnsAnswers : public DnsResolution, public ::testing::WithParamInterface<ResolutionCase> {};

TEST_P(DnsAnswers, TheCopiersDnsServerDecidesWhetherItResolvesThisPc) {
    const ResolutionCase& row = GetParam();
    // The peer listens before the driver exists, so no query can come too early.
    Serve(Answer(row.rcode));
    ASSERT_NO_FATAL_FAILURE(Copier("", "", Local(row.hostip), PageWithDns("127.0.0.1")));
    CComVariant dnsServer;
    // 9 is neither VARIANT_TRUE nor VARIANT_FALSE, so the call must have written the answer.
    VARIANT_BOOL resolves = 9;
    ASSERT_EQ(driver->get_DNSPrimary(VARIANT_TRUE, &dnsServer, &resolves), S_OK);
    EXPECT_EQ(CComBSTR(tessaly::com::view(dnsServer.bstrVal)).utf8(), "127.0.0.1");
    EXPECT_EQ(resolves, row.resolves);
    // The outcome is kept in the copier's element.
    EXPECT_EQ(Text(std::string(kCopier) + "/primary_dns_server_resolution"),
              row.resolves == VARIANT_TRUE ? "true" : "false");
    EXPECT_EQ(peer->connections(), 1);
    resolves = 9;
    dnsServer.Clear(); // the call overwrites its out parameter without clearing it
    // VARIANT_FALSE asks for the kept result, so the peer's connection count has to stay at 1.
    ASSERT_EQ(driver->get_DNSPrimary(VARIANT_FALSE, &dnsServer, &resolves), S_OK);
    EXPECT_EQ(resolves, row.resolves) << "from the cache";
    EXPECT_EQ(peer->connections(), 1) << "nothing asked again";
}

// The server's answer counts when the system resolver maps the name to this PC's address.
INSTANTIATE_TEST_SUITE_P(Answers, DnsAnswers,
                         ::testing::Values(ResolutionCase{"answered", 0, "127.0.0.1", VARIANT_TRUE},
                                           ResolutionCase{"no such name", 3, "127.0.0.1", VARIANT_FALSE},
                                           ResolutionCase{"another address", 0, "127.0.0.9", VARIANT_FALSE}));

TEST_F(DnsResolution, AutomaticAddressingWithAResolvingServerNamesThisPcByItsPlainName) {
    Serve(Answer(0));
    ASSERT_NO_FATAL_FAILURE(
        Copier("hostaddressingmode=\"0\"",
               Addressing("1") + "<profiles>" + Profile("a", "NOOP", "127.0.0.1") + "</profiles>",
               Local("127.0.0.1"), PageWithDns("127.0.0.1")));
    EXPECT_EQ(PutAddressing(u"0"), S_OK);
    EXPECT_EQ(Mode(), "1");
    EXPECT_EQ(State("a"), "desk/UPDATE") << "the plain host name, not the domain name";
    // The value the store refuses when no DNS server resolves this PC.
    EXPECT_EQ(PutAddressing(u"2"), S_OK) << "the server resolves this PC: a DNS name may be chosen";
}

} // namespace
} // namespace mirelto
