// Copier profiles collections in Casperon's process: the stand-in copier library registered as the copier
// collection class, so that the application object makes stand-in copiers, each the parent of the store's
// copier profiles collection on its copier element, as a driver's copier object is.
#pragma once

#include <string>

#include "local_profiles_fixture.h"

namespace ulvenic::testing {

class CopierProfilesProcess : public LocalProfilesProcess {
protected:
    void SetUp() override;

    // The stand-in copier of that name (its copiers element, made on first use) and its profiles.
    CComPtr<IVarnoXBCopier> Copier(const char16_t* name = u"first");
    CComPtr<IVarnoXBProfiles> Profiles(const char16_t* name = u"first");
    // Sets a steering attribute of the copier ("refuse", "reenter", "noevents", "addressing", "templates").
    static void Steer(IVarnoXBCopier* copier, const std::string& attribute, const std::string& value);
    // The notifications the copier got, "<type>:<name>;" each, and forgets them.
    std::string Events(const char16_t* name = u"first");
    // The XPath of the copier's profile of that name, and of one of its property values.
    static std::u16string ProfileXPath(const std::string& profile, const char16_t* copier = u"first");
    static std::u16string ValueXPath(const std::string& profile, const std::string& property,
                                     const char16_t* copier = u"first");
    std::string ValueOf(const std::string& profile, const std::string& property,
                        const char16_t* copier = u"first");
    std::string OpcodeOf(const std::string& profile, const char16_t* copier = u"first");
    // The text of the FTP service's property or of the services' hostid, written into the document.
    void SetServiceProperty(const std::string& name, const std::string& type, const std::string& value);
    void RemoveServiceProperty(const std::string& name);
    // Adds a service like the FTP service under another id, with its own static address and port.
    void AddServiceLikeFtp(const std::string& id, const std::string& address, const std::string& port);
    // Adds an FTP account under the ftp service, its name in the stored form the accounts collection writes.
    void AddFtpUser(const std::string& name);

    static constexpr const char* kHostId = "0A0B0C0D";
    static constexpr const char* kHostIp = "192.0.2.17";
    static constexpr const char* kHostName = "scanhost";
};

// With a default flow, a local profiles collection "mine" holding the profile "Local", and the first copier's
// profiles.
class WithLocalProfile : public CopierProfilesProcess {
protected:
    void SetUp() override;
    void TearDown() override;

    std::string flow;
    CComPtr<IVarnoXBProfiles> mine;
    CComPtr<IVarnoXBProfile> local;
    CComPtr<IVarnoXBProfiles> profiles;
};

} // namespace ulvenic::testing
