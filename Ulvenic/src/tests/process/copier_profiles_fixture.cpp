#include "copier_profiles_fixture.h"

#include "com/guidtext.h"
#include "framework/attributes.h"
#include "framework/registry_string.h"
#include "framework/stored_text.h"
#include "xml/dom.h"

namespace ulvenic::testing {
namespace {

constexpr char16_t kFtpProperties[] = u"/casperon/services/service[@serviceID='ftp']/properties";

CComPtr<IXMLDOMDocument> Parse(const std::string& xml) {
    CComPtr<IXMLDOMDocument> document;
    EXPECT_EQ(tessaly::xml::createDomDocument(CLSID_FreeThreadedDOMDocument30, IID_IXMLDOMDocument,
                                              reinterpret_cast<void**>(&document)),
              S_OK);
    VARIANT_BOOL loaded = VARIANT_FALSE;
    EXPECT_EQ(document->loadXML(CComBSTR(std::string_view(xml)), &loaded), S_OK);
    return document;
}

CComPtr<IXMLDOMNode> SelectIn(IXMLDOMNode* node, std::u16string_view xpath) {
    CComPtr<IXMLDOMNode> found;
    EXPECT_EQ(node->selectSingleNode(CComBSTR(xpath), &found), S_OK) << tessaly::com::toUtf8(xpath);
    return found;
}

std::string XmlOf(IXMLDOMNode* node) {
    CComBSTR xml;
    EXPECT_EQ(node->get_xml(&xml), S_OK);
    return xml.utf8();
}

// Writes the string value, making its key first.
void WriteKey(const std::string& key, const std::string& value, const std::string& text) {
    HKEY opened = nullptr;
    ASSERT_EQ(RegCreateKey(HKEY_CLASSES_ROOT, CComBSTR(std::string_view(key)), &opened), ERROR_SUCCESS);
    RegCloseKey(opened);
    ASSERT_TRUE(QVR::WriteRegistryString(HKEY_CLASSES_ROOT, key, value, text));
}

} // namespace

void CopierProfilesProcess::SetUp() {
    ASSERT_NO_FATAL_FAILURE(LocalProfilesProcess::SetUp());
    const std::string clsid = tessaly::com::formatGuid(CLSID_VarnoXBCopiers);
    const std::string server = "CLSID\\" + clsid + "\\InprocServer32";
    ASSERT_NO_FATAL_FAILURE(WriteKey("XBSDK.VarnoXBCopiers\\CLSID", "", clsid));
    ASSERT_NO_FATAL_FAILURE(WriteKey(server, "", ULVENIC_STANDIN_COPIER));
    ASSERT_NO_FATAL_FAILURE(WriteKey(server, "ThreadingModel", "Apartment"));
    // The application makes its services, and the FTP service's properties, on first use.
    CComPtr<IVarnoXBServices> services;
    ASSERT_EQ(application->get_Services(&services), S_OK);
    CComPtr<IVarnoXBService> ftp;
    ASSERT_EQ(services->get_Item(CComVariant(u"ftp"), &ftp), S_OK);
    CComPtr<IVarnoXBProperties> properties;
    ASSERT_EQ(ftp->get_Properties(&properties), S_OK);
    ASSERT_NO_FATAL_FAILURE(SetServiceProperty("hostip", "STRING", kHostIp));
    ASSERT_NO_FATAL_FAILURE(SetServiceProperty("hostname", "STRING", kHostName));
    ASSERT_NO_FATAL_FAILURE(SetServiceProperty("staticIP", "BOOLEAN", "false"));
    ASSERT_NO_FATAL_FAILURE(SetServiceProperty("hostid", "STRING", kHostId));
}

CComPtr<IVarnoXBCopier> CopierProfilesProcess::Copier(const char16_t* name) {
    CComPtr<IDispatch> created;
    EXPECT_EQ(application->CreateInstance(CComVariant(u"XBSDK.VarnoXBCopiers"), CComVariant(name),
                                          CComVariant(), &created),
              S_OK)
        << ::testing::PrintToString(Recorded());
    CComPtr<IVarnoXBCopier> copier;
    if (created) {
        EXPECT_EQ(created->QueryInterface(&copier), S_OK);
    }
    return copier;
}

CComPtr<IVarnoXBProfiles> CopierProfilesProcess::Profiles(const char16_t* name) {
    const CComPtr<IVarnoXBCopier> copier = Copier(name);
    CComPtr<IVarnoXBProfiles> profiles;
    if (copier) {
        EXPECT_EQ(copier->get_Profiles(&profiles), S_OK) << ::testing::PrintToString(Recorded());
    }
    return profiles;
}

void CopierProfilesProcess::Steer(IVarnoXBCopier* copier, const std::string& attribute,
                                  const std::string& value) {
    ASSERT_EQ(copier->put_Alias(CComBSTR(std::string_view(attribute + "=" + value))), S_OK);
}

std::string CopierProfilesProcess::Events(const char16_t* name) {
    const std::u16string path = u"/casperon/copiers[@name='" + std::u16string(name) + u"']/copier/@events";
    const std::string events = Select(path);
    Steer(Copier(name), "events", "");
    return events == "<none>" ? "" : events;
}

std::u16string CopierProfilesProcess::ProfileXPath(const std::string& profile, const char16_t* copier) {
    return u"/casperon/copiers[@name='" + std::u16string(copier) + u"']/copier/profiles/profile[@name='" +
           tessaly::com::toUtf16(profile) + u"']";
}

std::u16string CopierProfilesProcess::ValueXPath(const std::string& profile, const std::string& property,
                                                 const char16_t* copier) {
    return ProfileXPath(profile, copier) + u"/properties/property[@name='" + tessaly::com::toUtf16(property) +
           u"']/value";
}

std::string CopierProfilesProcess::ValueOf(const std::string& profile, const std::string& property,
                                           const char16_t* copier) {
    return Select(ValueXPath(profile, property, copier));
}

std::string CopierProfilesProcess::OpcodeOf(const std::string& profile, const char16_t* copier) {
    return Select(ProfileXPath(profile, copier) + u"/@opcode");
}

void CopierProfilesProcess::SetServiceProperty(const std::string& name, const std::string& type,
                                               const std::string& value) {
    const auto document = Parse(Xml());
    const std::u16string container =
        name == "hostid" ? std::u16string(u"/casperon/services/properties") : std::u16string(kFtpProperties);
    CComPtr<IXMLDOMNode> property =
        SelectIn(document, container + u"/property[@name='" + tessaly::com::toUtf16(name) + u"']");
    if (!property) {
        const auto parent = SelectIn(document, container);
        ASSERT_TRUE(parent);
        CComPtr<IXMLDOMElement> made, made2;
        ASSERT_EQ(document->createElement(CComBSTR(u"property"), &made), S_OK);
        QVR::SetNodeAttribute(made, "name", name);
        QVR::SetNodeAttribute(made, "access", "READONLY");
        ASSERT_EQ(document->createElement(CComBSTR(u"value"), &made2), S_OK);
        CComPtr<IXMLDOMNode> added, inner;
        ASSERT_EQ(made->appendChild(made2, &inner), S_OK);
        ASSERT_EQ(parent->appendChild(made, &added), S_OK);
        property = added;
    }
    QVR::SetNodeAttribute(property, "type", type);
    const auto text = SelectIn(property, u"value");
    ASSERT_TRUE(text);
    ASSERT_EQ(text->put_text(CComBSTR(std::string_view(value))), S_OK);
    ASSERT_NO_FATAL_FAILURE(RestoreDocument(XmlOf(document)));
}

void CopierProfilesProcess::RemoveServiceProperty(const std::string& name) {
    const auto document = Parse(Xml());
    const auto property = SelectIn(document, std::u16string(kFtpProperties) + u"/property[@name='" +
                                                 tessaly::com::toUtf16(name) + u"']");
    ASSERT_TRUE(property);
    CComPtr<IXMLDOMNode> parent, removed;
    ASSERT_EQ(property->get_parentNode(&parent), S_OK);
    ASSERT_EQ(parent->removeChild(property, &removed), S_OK);
    ASSERT_NO_FATAL_FAILURE(RestoreDocument(XmlOf(document)));
}

void CopierProfilesProcess::AddFtpUser(const std::string& name) {
    const auto document = Parse(Xml());
    const auto users = SelectIn(document, u"/casperon/services/service[@name='ftp']/users");
    ASSERT_TRUE(users);
    CComPtr<IXMLDOMElement> user;
    ASSERT_EQ(document->createElement(CComBSTR(u"user"), &user), S_OK);
    QVR::SetNodeAttribute(user, "name", QVR::EncodeStoredText(name));
    QVR::SetNodeAttribute(user, "password", "");
    CComPtr<IXMLDOMNode> added;
    ASSERT_EQ(users->appendChild(user, &added), S_OK);
    ASSERT_NO_FATAL_FAILURE(RestoreDocument(XmlOf(document)));
}

} // namespace ulvenic::testing

namespace ulvenic::testing {

void WithLocalProfile::SetUp() {
    ASSERT_NO_FATAL_FAILURE(CopierProfilesProcess::SetUp());
    flow = AddFlow(true);
    mine = Collection(u"mine");
    ASSERT_NO_FATAL_FAILURE(NewProfile(mine, u"Local"));
    local = ItemOf(mine, CComVariant(u"Local"));
    profiles = Profiles();
    ASSERT_TRUE(local && profiles);
}

void WithLocalProfile::TearDown() {
    profiles.Release();
    local.Release();
    mine.Release();
    CopierProfilesProcess::TearDown();
}

void CopierProfilesProcess::AddServiceLikeFtp(const std::string& id, const std::string& address,
                                              const std::string& port) {
    const auto document = Parse(Xml());
    const auto ftp = SelectIn(document, u"/casperon/services/service[@serviceID='ftp']");
    ASSERT_TRUE(ftp);
    CComPtr<IXMLDOMNode> copy, parent, added;
    ASSERT_EQ(ftp->cloneNode(VARIANT_TRUE, &copy), S_OK);
    QVR::SetNodeAttribute(copy, "serviceID", id);
    QVR::SetNodeAttribute(copy, "name", id);
    for (const auto& [name, text] : {std::pair{u"hostip", address}, std::pair{u"port", port},
                                     std::pair{u"staticIP", std::string("true")}}) {
        const auto value =
            SelectIn(copy, u"properties/property[@name='" + std::u16string(name) + u"']/value");
        ASSERT_TRUE(value);
        ASSERT_EQ(value->put_text(CComBSTR(std::string_view(text))), S_OK);
    }
    ASSERT_EQ(ftp->get_parentNode(&parent), S_OK);
    ASSERT_EQ(parent->appendChild(copy, &added), S_OK);
    ASSERT_NO_FATAL_FAILURE(RestoreDocument(XmlOf(document)));
}

} // namespace ulvenic::testing
