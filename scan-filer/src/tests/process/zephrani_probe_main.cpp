// Loads the naming library as a client does (CoCreateInstance of Zephrani.ScanFiler) and reports on it:
//   zephrani_probe locale <folder>: the creation's result, then the prefix and the date format that Persist
//     loads from a user without settings (the defaults), and the name that the format "%B" gives in the
//     folder (the month in the object's language);
//   zephrani_probe rename <folder> <count> <go file>: once the go file exists, makes and renames count files
//     of its own in the folder, one line per rename: the result and the new path.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "Zephrani.h"
#include "com/combstr.h"
#include "com/comptr.h"
#include "com/persist.h"
#include "com/runtime.h"

namespace {

std::string Hex(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
    return text;
}

std::string Text(IConfigure* configure, HRESULT (IConfigure::*get)(BSTR*)) {
    CComBSTR text;
    (configure->*get)(&text);
    return text.utf8();
}

int Locale(const std::string& folder) {
    CComPtr<IScanFiler> filer;
    const HRESULT hr = CoCreateInstance(CLSID_ScanFiler, nullptr, CLSCTX_INPROC_SERVER, IID_IScanFiler,
                                        reinterpret_cast<void**>(&filer));
    std::printf("created=%s\n", Hex(hr).c_str());
    if (FAILED(hr))
        return 0;
    CComPtr<IConfigure> configure;
    filer->QueryInterface(&configure);
    std::printf("persist=%s\n", Hex(filer->Persist(0)).c_str());
    std::printf("prefix=%s\nformat=%s\n", Text(configure, &IConfigure::get_FileNameBase).c_str(),
                Text(configure, &IConfigure::get_DateFormat).c_str());
    configure->put_UseDate(1);
    configure->put_DateFormat(CComBSTR(u"%B"));
    CComBSTR path, name;
    filer->GenerateNewFileName(CComBSTR(std::string_view(folder)), CComBSTR(u".pdf"), &path, &name);
    std::printf("month=%s\n", name.utf8().c_str());
    return 0;
}

int Rename(const std::string& folder, int count, const std::string& go) {
    CComPtr<IScanFiler> filer;
    if (FAILED(CoCreateInstance(CLSID_ScanFiler, nullptr, CLSCTX_INPROC_SERVER, IID_IScanFiler,
                                reinterpret_cast<void**>(&filer))))
        return 2;
    CComPtr<IPersistStreamInit> persist;
    filer->QueryInterface(&persist);
    persist->InitNew();
    while (!std::filesystem::exists(go))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (int i = 0; i < count; ++i) {
        const std::string own = folder + "/" + std::to_string(getpid()) + "-" + std::to_string(i) + ".pdf";
        std::ofstream(own) << own;
        CComBSTR renamed;
        const HRESULT hr = filer->RenameFile(CComBSTR(std::string_view(own)), &renamed);
        std::printf("%s %s\n", Hex(hr).c_str(), renamed.utf8().c_str());
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)))
        return 2;
    const std::string command = argc > 1 ? argv[1] : "";
    int result = 2;
    if (command == "locale" && argc == 3)
        result = Locale(argv[2]);
    else if (command == "rename" && argc == 5)
        result = Rename(argv[2], std::atoi(argv[3]), argv[4]);
    CoUninitialize();
    return result;
}
