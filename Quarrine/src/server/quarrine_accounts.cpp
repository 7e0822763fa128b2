// The FTP accounts of the FTP server object: AddUsers, RemoveUsers and GetUsers.
#include <memory>
#include <new>

#include "XBSDKLib_proxy.h"
#include "application/quarrine_app.h"
#include "com/combstr.h"
#include "framework/com_guard.h"
#include "server/varno_xb_quarrine.h"

namespace quarrine {

namespace {

using tessaly::com::remoting::allocArray;
using tessaly::com::remoting::freeArray;
using tessaly::ftp::CDirectory;
using tessaly::ftp::CUser;

std::string Text(BSTR text) {
    return tessaly::com::toUtf8(tessaly::com::view(text));
}

// Detach gives up ownership, so the BSTR belongs to the record it is stored in.
BSTR Copy(const std::string& text) {
    return CComBSTR(std::string_view(text)).Detach();
}

// The account of a record. A directory whose path is not absolute would resolve against the working
// folder: it is left out.
CUser AccountOf(const tagFTPUSER& record, tessaly::ftp::CFTPLogger& log) {
    CUser user{Text(record.bstrUserName), Text(record.bstrPassword), {}};
    // A null rgDirs counts as no directories, whatever nSize says.
    for (UINT i = 0; i < record.nSize && record.rgDirs; ++i) {
        const tagFTPDIR& dir = record.rgDirs[i];
        CDirectory directory{Text(dir.bstrDir), Text(dir.bstrAlias)};
        // "/srv/scans" passes; "scans" and an empty path do not. Leaving out a directory does not
        // drop the account, which may end up with none.
        if (directory.path.empty() || directory.path.front() != '/') {
            log.Log("CVarnoXBQuarrine::AddUsers() - Directory %s of %s left out: not an absolute path",
                    tessaly::ftp::CFTPLogger::Escape(directory.path),
                    tessaly::ftp::CFTPLogger::Escape(user.name));
            continue;
        }
        directory.SetPermissions(static_cast<unsigned>(dir.perms));
        // The home directory is the one whose alias is exactly "/"; the path plays no part.
        directory.isHome = directory.alias == "/";
        user.directories.push_back(std::move(directory));
    }
    return user;
}

} // namespace

HRESULT CVarnoXBQuarrine::AddUsers(UINT count, tagFTPUSER* users) {
    AfterCall();
    if (count == 0 || !users)
        return E_INVALIDARG;
    return QVR::CatchHResult([&] {
        tessaly::ftp::CQuarrine& server = app_->Server();
        for (UINT i = 0; i < count; ++i) {
            const CUser user = AccountOf(users[i], app_->Logger());
            // Removing before adding makes a repeated account replace the one it matches instead
            // of standing beside it.
            server.Users().RemoveUser(user);
            server.Users().AddUser(user);
        }
        // Set once, after the whole batch has been added.
        server.SetCheckPending(true);
        return S_OK;
    });
}

HRESULT CVarnoXBQuarrine::RemoveUsers(UINT count, tagFTPUSER* users) {
    AfterCall();
    if (count == 0 || !users)
        return E_INVALIDARG;
    return QVR::CatchHResult([&] {
        // By name: the password the service sends may differ from the server's, and a removed account must
        // not log in again.
        for (UINT i = 0; i < count; ++i) {
            const CUser user{Text(users[i].bstrUserName), {}, {}};
            // A record without a name is passed over, and the rest of the batch is still handled.
            if (user.name.empty())
                continue;
            // The list may hold further accounts of the same name, so the call is repeated until
            // it reports that nothing was removed.
            while (app_->Server().Users().RemoveUser(user)) {
            }
        }
        return S_OK;
    });
}

HRESULT CVarnoXBQuarrine::GetUsers(UINT* count, tagFTPUSER** users) {
    if (!count || !users)
        return E_POINTER;
    try {
        // Accounts signals a failed allocation by std::bad_alloc, which is turned into a result
        // code here so that it does not cross the COM boundary.
        return Accounts(*count, *users);
    } catch (const std::bad_alloc&) {
        app_->Logger().Log("CVarnoXBQuarrine::GetUsers() - Inside catch");
        return E_OUTOFMEMORY;
    }
}

HRESULT CVarnoXBQuarrine::Accounts(UINT& count, tagFTPUSER*& users) {
    // The caller's pointer stays null until the array is complete, so after a failure there is
    // nothing for the caller to free.
    users = nullptr;
    // Works on its own copy of the list, so the sizes used for allocating and for filling agree.
    const std::vector<CUser> accounts = app_->Server().Users().GetUsers();
    count = static_cast<UINT>(accounts.size());
    tagFTPUSER* made = nullptr;
    if (FAILED(allocArray(accounts.size(), made)))
        throw std::bad_alloc();
    // freeArray needs the element count, which a plain pointer does not carry, so the deleter
    // captures it.
    const auto release = [n = accounts.size()](tagFTPUSER* p) {
        freeArray(p, n);
    };
    // Owns the half-built array: an exception from a later allocation or copy frees it on the way
    // out.
    std::unique_ptr<tagFTPUSER, decltype(release)> held(made, release);
    for (std::size_t i = 0; i < accounts.size(); ++i) {
        tagFTPUSER& record = made[i];
        record.bstrUserName = Copy(accounts[i].name);
        record.bstrPassword = Copy(accounts[i].password);
        const auto& directories = accounts[i].directories;
        if (directories.empty())
            continue;
        if (FAILED(allocArray(directories.size(), record.rgDirs)))
            throw std::bad_alloc();
        // Set after the allocation succeeded, so a failed one does not leave this size beside a
        // missing array.
        record.nSize = static_cast<UINT>(directories.size());
        for (std::size_t j = 0; j < directories.size(); ++j) {
            tagFTPDIR& dir = record.rgDirs[j];
            dir.bstrDir = Copy(directories[j].path);
            dir.bstrAlias = Copy(directories[j].alias);
            dir.perms = static_cast<LONG>(directories[j].GetPermissions());
        }
    }
    // Ownership passes to the caller here, after the last step that can throw.
    users = held.release();
    return S_OK;
}

} // namespace quarrine
