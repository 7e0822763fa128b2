// What the tests read and change of Casperon's application object as one of its clients, and the text of a
// file they read back (the FTP log).
#pragma once

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "XBSDKLib.h"
#include "com/combstr.h"
#include "com/comptr.h"
#include "com/persist.h"
#include "com/taskmem.h"

namespace quarrine::testing {

inline constexpr char16_t kSnapshotKey[] = u"8.306027";

// The application document's text, through the snapshot.
inline std::string DocumentOf(IVarnoCasperon* application) {
    CComPtr<IVarnoXBSnapshot> snapshot;
    CComBSTR xml;
    EXPECT_EQ(application->get_Snapshot(&snapshot), S_OK);
    if (snapshot) {
        EXPECT_EQ(snapshot->GetXML(CComBSTR(kSnapshotKey), &xml), S_OK);
    }
    return xml.utf8();
}

// Replaces the application document without saving it, as a client's change.
inline void Change(IVarnoCasperon* application, std::u16string_view xml) {
    CComPtr<IVarnoXBSnapshot> snapshot, same;
    ASSERT_EQ(application->get_Snapshot(&snapshot), S_OK);
    ASSERT_EQ(snapshot->SetXML(CComBSTR(kSnapshotKey), CComBSTR(xml), &same), S_OK);
    ASSERT_EQ(application->put_Snapshot(snapshot), S_OK);
}

// The file the application object was loaded from or saved to; nothing when it has none.
inline std::optional<std::string> CurrentFileOf(IVarnoCasperon* application) {
    CComQIPtr<IPersistFile> persist(application);
    LPOLESTR current = nullptr;
    if (!persist || FAILED(persist->GetCurFile(&current)))
        return std::nullopt;
    std::string file = tessaly::com::toUtf8(current);
    CoTaskMemFree(current);
    return file;
}

inline std::string TextOf(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

} // namespace quarrine::testing
