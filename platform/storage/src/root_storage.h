// The root storage of a compound file, with its streams held in memory. A writable one saves the whole file
// at Commit through the atomic save; every one holds the file's share lock while it lives.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "com/comobject.h"
#include "docfile.h"
#include "os/share_lock.h"
#include "storage/storage.h"
#include "stream_data.h"

namespace tessaly::storage {

class RootStorage : public CComObjectRootEx<CComMultiThreadModel>, public IStorage {
public:
    BEGIN_COM_MAP(RootStorage)
    COM_INTERFACE_ENTRY(IStorage)
    END_COM_MAP()

    // A storage over the contents, holding the file's share lock, with one reference.
    static HRESULT open(std::string path, os::ShareLock lock, DWORD mode, DocfileContents contents,
                        IStorage** storage);

    HRESULT CreateStream(const OLECHAR* name, DWORD mode, DWORD reserved1, DWORD reserved2,
                         IStream** stream) override;
    HRESULT OpenStream(const OLECHAR* name, void* reserved1, DWORD mode, DWORD reserved2,
                       IStream** stream) override;
    HRESULT CreateStorage(const OLECHAR* name, DWORD mode, DWORD reserved1, DWORD reserved2,
                          IStorage** storage) override;
    HRESULT OpenStorage(const OLECHAR* name, IStorage* priority, DWORD mode, SNB exclude, DWORD reserved,
                        IStorage** storage) override;
    HRESULT CopyTo(DWORD excludeCount, const IID* exclude, SNB excludeNames, IStorage* target) override;
    HRESULT MoveElementTo(const OLECHAR* name, IStorage* target, const OLECHAR* newName,
                          DWORD flags) override;
    HRESULT Commit(DWORD flags) override;
    HRESULT Revert() override;
    HRESULT EnumElements(DWORD reserved1, void* reserved2, DWORD reserved3, IEnumSTATSTG** elements) override;
    HRESULT DestroyElement(const OLECHAR* name) override;
    HRESULT RenameElement(const OLECHAR* oldName, const OLECHAR* newName) override;
    HRESULT SetElementTimes(const OLECHAR* name, const FILETIME* created, const FILETIME* accessed,
                            const FILETIME* modified) override;
    HRESULT SetClass(REFCLSID clsid) override;
    HRESULT SetStateBits(DWORD stateBits, DWORD mask) override;
    HRESULT Stat(STATSTG* stat, DWORD flags) override;

private:
    struct Element {
        std::u16string name;
        std::shared_ptr<StreamData> data;
    };
    bool writable() const;
    Element* find(std::u16string_view name);

    std::string path_;
    std::optional<os::ShareLock> lock_;
    DWORD mode_ = 0;
    std::mutex mutex_;
    CLSID clsid_{};
    std::vector<Element> elements_;
};

} // namespace tessaly::storage
