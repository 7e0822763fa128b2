// Casperon as its own process on the test's private session bus, started by activation: the bus calls, the
// waits and the fixture that registers the server and its stand-in collections and starts each test with a
// fresh data folder.
#pragma once

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>

#include "XBSDKLib.h"
#include "XBSDKLib_proxy.h"
#include "com/comptr.h"
#include "com/comvariant.h"
#include "com/errorinfo.h"
#include "com/registration.h"
#include "com/runtime.h"
#include "framework/folders.h"
#include "registry_values.h"
#include "standin_collections.h"
#include "testsupport/bus_daemon.h"
#include "testsupport/process.h"

namespace casperon::testing {

namespace fs = std::filesystem;

inline constexpr char16_t kXmlKey[] = u"8.306027";

inline constexpr auto CallBus = &tessaly::testing::callBusDaemon;
inline constexpr auto BusNamePid = &tessaly::testing::busNameOwner;
inline constexpr auto ProcessGone = &tessaly::testing::processGone;

// The process that serves the application object's class on the bus; 0 when none does.
inline pid_t ServerPid() {
    return BusNamePid(tessaly::com::busNameOfClass(CLSID_VarnoCasperon));
}

// Serves this apartment's queue until done answers true; false when it never does within the bound.
inline bool Eventually(const std::function<bool()>& done,
                       std::chrono::seconds bound = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done())
            return true;
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        g_usleep(10000);
    }
    return done();
}

// The description of the thread's error information, empty without any.
inline std::string ErrorText() {
    CComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, &info) != S_OK || !info)
        return {};
    CComBSTR description;
    info->GetDescription(&description);
    return description.utf8();
}

class ServerProcess : public ::testing::Test {
protected:
    void SetUp() override {
        tessaly::com::remoting::registerXBSDKLibMarshalers();
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        ClearRegistryKeys();
        RegisterStandInCollections();
        const auto registered = tessaly::testing::runProcess({CASPERON_EXECUTABLE, "/RegServer"});
        ASSERT_EQ(registered.exitCode, 0) << registered.err;
        GVariant* reloaded = CallBus("ReloadConfig", nullptr, nullptr);
        if (reloaded)
            g_variant_unref(reloaded);
        // Servers the bus starts write their event log where this test reads it.
        log = fs::path(std::getenv("TESSALY_ROOT")) / "events.jsonl";
        fs::remove(log);
        GVariantBuilder environment;
        g_variant_builder_init(&environment, G_VARIANT_TYPE("a{ss}"));
        g_variant_builder_add(&environment, "{ss}", "TESSALY_EVENTLOG", log.c_str());
        GVariant* updated =
            CallBus("UpdateActivationEnvironment", g_variant_new("(a{ss})", &environment), nullptr);
        ASSERT_NE(updated, nullptr);
        g_variant_unref(updated);
        folder = QVR::GetDataFolder();
        ASSERT_FALSE(folder.empty());
        for (const char* name : {"XbTool.dat", "XbTool.dat.bak", "qvr.config"})
            fs::remove(folder / name);
    }
    void TearDown() override {
        application.Release();
        if (const pid_t pid = ServerPid(); pid > 0) {
            ::kill(pid, SIGTERM);
            EXPECT_TRUE(Eventually([&] { return ProcessGone(pid); }));
        }
        CoUninitialize();
    }

    HRESULT Activate(CComPtr<IVarnoCasperon>& object) {
        CLSID clsid{};
        if (const HRESULT hr = CLSIDFromProgID(u"XBSDK.VarnoCasperon", &clsid); FAILED(hr))
            return hr;
        object.Release();
        return CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IVarnoCasperon,
                                reinterpret_cast<void**>(&object));
    }
    HRESULT Create(const char16_t* progId, const char16_t* name, CComPtr<IDispatch>& out) {
        out.Release();
        return application->CreateInstance(CComVariant(progId), CComVariant(name), CComVariant(), &out);
    }
    std::string DocumentXml() {
        CComPtr<IVarnoXBSnapshot> snapshot;
        CComBSTR xml;
        EXPECT_EQ(application->get_Snapshot(&snapshot), S_OK);
        if (snapshot) {
            EXPECT_EQ(snapshot->GetXML(CComBSTR(kXmlKey), &xml), S_OK);
        }
        return xml.utf8();
    }
    // Replaces the server's document by the text, through a snapshot.
    void RestoreDocument(const std::u16string& xml) {
        CComPtr<IVarnoXBSnapshot> snapshot, same;
        ASSERT_EQ(application->get_Snapshot(&snapshot), S_OK);
        ASSERT_EQ(snapshot->SetXML(CComBSTR(kXmlKey), CComBSTR(xml), &same), S_OK);
        ASSERT_EQ(application->put_Snapshot(snapshot), S_OK);
    }
    void WriteSettings(std::string_view elements) {
        std::ofstream(folder / "qvr.config") << "<qvr>" << elements << "</qvr>";
    }

    std::string Log() {
        std::ifstream in(log);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    fs::path folder;
    fs::path log;
    CComPtr<IVarnoCasperon> application;
};

} // namespace casperon::testing
