// Copier description pages and application documents of the form and builder tests. Property values and
// account names are written in the store's one stored form, passwords protected as Casperon stores them.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "dom_fixture.h"
#include "framework/stored_text.h"
#include "os/data_protection.h"
#include "testsupport/xml_text.h"

namespace messaging_test {

// The fields of the three forms; elements that are no tokens are left out of the body.
inline std::string CopierPage(const std::string& declaration) {
    return declaration + R"(<COPIER xmlns:ftp="urn:copier-ftp">
  <HTTPPROFILE>
    <ADD url="/qvr.html" action="post">
      <PROFILENAME name="deskprofilename"/><PROFILESORT name="initial"/><PROFILEPATH name="directory"/>
      <HOSTIP name="hostip"/><HOSTPORT name="port"/><ftp:USER name="user"/><ftp:PASSWORD name="password"/>
      <BUTTONADD name="add"/><profilename name="lower"/><ftp:user name="other"/><COMMENT name="c"/>
    </ADD>
    <UPDATE url="/qvr_edit.html" action="Post">
      <PROFILENAME name="deskprofilename"/><PROFILESORT name="initial"/><PROFILEPATH name="directory"/>
      <HOSTIP name="hostip"/><HOSTPORT name="port"/><ftp:USER name="user"/><ftp:PASSWORD name="password"/>
      <BUTTONADD name="update"/>
    </UPDATE>
    <DELETE url="//qvr_del.html" action="POST">
      <PROFILENAME name="deskprofilename"/><BUTTONDEL name="delete"/>
    </DELETE>
  </HTTPPROFILE>
</COPIER>)";
}

using tessaly::testing::xmlEscaped;

struct TestProfile {
    std::string name;
    std::string opcode;
    std::string type = "DESKTOP";
    std::map<std::string, std::string> properties = {}; // plain texts
};

// The usual properties of a desktop profile of the FTP account "scan desk%".
inline std::map<std::string, std::string> DesktopProperties() {
    return {{"initial", "S"},
            {"directory", "uri:scan/qvr@@f={FLOW}@h=HOST"},
            {"host", "10.0.0.7"},
            {"port", "4687"},
            {"transfer_service", "ftp"},
            {"transfer_service_user", "scan desk%"}};
}

struct TestAccount {
    std::string name;
    std::string storedPassword; // as the user element holds it
};

inline TestAccount ProtectedAccount(const std::string& name, const std::string& password) {
    return {name, QVR::EncodeStoredText(tessaly::os::protectSecret(password))};
}

// casperon/services/service[@name='ftp']/users and casperon/copiers/copier/profiles.
inline std::string ApplicationDocumentText(const std::vector<TestAccount>& accounts,
                                           const std::vector<TestProfile>& profiles) {
    std::string text = R"(<casperon version="3"><services><service serviceID="other" name="other"><users>)"
                       R"(<user name="scan%20desk%25" password="wrong"/></users></service>)"
                       R"(<service serviceID="ftp" name="ftp"><users>)";
    for (const auto& account : accounts)
        text += R"(<user name=")" + QVR::EncodeStoredText(account.name) + R"(" password=")" +
                account.storedPassword + R"(" notifyafterchange="true"/>)";
    text += "</users></service></services><copiers><copier><profiles>";
    for (const auto& profile : profiles) {
        text += R"(<profile name=")" + xmlEscaped(profile.name) + R"(" opcode=")" + profile.opcode +
                R"(" profiletype=")" + profile.type + R"("><properties>)";
        for (const auto& [name, value] : profile.properties)
            text += R"(<property name=")" + name + R"(" type="STRING"><value>)" +
                    QVR::EncodeStoredText(value) + "</value></property>";
        text += "</properties></profile>";
    }
    return text + "</profiles></copier></copiers></casperon>";
}

} // namespace messaging_test
