// Validators for the manager's tests, each doing what its class key's TestBehaviour says: "accept" (a valid
// record naming the validator), "decline" (an entry with its ProgID), "stop" (the same with status -1),
// "fail" (E_FAIL from Validate or ValidateAsync) or "silent" (an asynchronous answer 31 s late, whose
// result is logged); asynchronously also "answer-fail" (an acceptance given within ValidateAsync, which then
// fails) and "fail-answer" (ValidateAsync fails, and the acceptance comes once another validator has been
// asked), both with their answer's result logged, and "mute" (never answers: the test answers for it). Every
// call is logged, one line each, to the file ISMEREL_TEST_LOG names. A, B and C offer both interfaces, D only
// the asynchronous one; M, X and S stand for the system's three validators.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "XBSDKDiscovery.h"
#include "com/bstr.h"
#include "com/comcoclass.h"
#include "com/cookie.h"
#include "com/guidtext.h"
#include "com/module.h"
#include "com/taskmem.h"
#include "framework/registry_string.h"
#include "test_validator_classes.h"
#include "validation/discovery_classes.h"
#include "validation/record_error_infos.h"
#include "validation/validation_record.h"

namespace {

class TestValidatorsModule : public CAtlDllModuleT<TestValidatorsModule> {};
TestValidatorsModule module;

std::mutex logLock;

void Log(const std::string& line) {
    const char* file = std::getenv("ISMEREL_TEST_LOG");
    if (!file)
        return;
    std::lock_guard lock(logLock);
    std::ofstream(file, std::ios::app) << line << "\n";
}

// The text of an answer's result.
std::string Code(HRESULT result) {
    std::ostringstream code;
    code << "0x" << std::hex << static_cast<ULONG>(result);
    return code.str();
}

// The calls of every validator, counted: one answer waits until a later call has come.
class Calls {
public:
    // Counts a call; its number.
    std::size_t Count() {
        std::lock_guard lock(lock_);
        ++count_;
        changed_.notify_all();
        return count_;
    }
    // Waits until a call after that one has come, at most the time.
    void WaitPast(std::size_t call, std::chrono::seconds time) {
        std::unique_lock lock(lock_);
        changed_.wait_for(lock, time, [&] { return count_ > call; });
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::size_t count_ = 0;
};
Calls calls;

// The threads of the asynchronous answers, joined before the library ends: each holds its validator, whose
// last release on it still uses the module and the log.
class Answering {
public:
    Answering() = default;
    Answering(const Answering&) = delete;
    Answering& operator=(const Answering&) = delete;
    ~Answering() {
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(lock_);
            threads.swap(threads_);
        }
        for (std::thread& thread : threads)
            thread.join();
    }

    template <typename Answer>
    void Start(Answer answer) {
        std::lock_guard lock(lock_);
        threads_.emplace_back(std::move(answer));
    }

private:
    std::mutex lock_;
    std::vector<std::thread> threads_;
};
Answering answering;

std::string Behaviour(REFCLSID clsid) {
    return QVR::ReadRegistryString(HKEY_CLASSES_ROOT,
                                   "CLSID\\" + tessaly::com::formatGuid(clsid) + "\\TestBehaviour", "")
        .value_or("decline");
}

CLSID* Block(REFCLSID value) {
    auto* block = static_cast<CLSID*>(CoTaskMemAlloc(sizeof(CLSID)));
    *block = value;
    return block;
}

// The answer of the behaviour; false for "fail".
bool Fill(const std::string& behaviour, REFCLSID self, const char* name, ValidationRecord* record) {
    if (behaviour == "fail")
        return false;
    if (behaviour == "accept" || behaviour == "silent" || behaviour == "answer-fail" ||
        behaviour == "fail-answer") {
        record->copierClsid = Block(ismerel::testing::kDriver);
        record->validatorClsid = Block(self);
        record->name = SysAllocString(tessaly::com::toUtf16(name).c_str());
        return true;
    }
    record->copierClsid = Block(GUID_NULL);
    QVR::SetRecordText(*record, "<ErrorInfos>" +
                                    QVR::ErrorInfoElement(static_cast<HRESULT>(0x8215070E), name,
                                                          IID_IValidator, std::string(name) + " declines") +
                                    "</ErrorInfos>");
    if (behaviour == "stop")
        record->status = -1;
    return true;
}

template <const CLSID* pclsid>
class Validating : public CComObjectRootEx<CComMultiThreadModel> {
public:
    static const char* Name() { return ismerel::testing::NameOf(*pclsid); }

    HRESULT Synchronous(const char* address, ValidationRecord* record) {
        Log(std::string(Name()) + " Validate " + address);
        calls.Count();
        return Fill(Behaviour(*pclsid), *pclsid, Name(), record) ? S_OK : E_FAIL;
    }

    HRESULT Asynchronous(IUnknown* self, const char* address, IValidatorCallback* callback, LONG* cookie) {
        Log(std::string(Name()) + " ValidateAsync " + address);
        const std::size_t call = calls.Count();
        const std::string behaviour = Behaviour(*pclsid);
        if (behaviour == "fail")
            return E_FAIL;
        *cookie = tessaly::com::nextCookie();
        if (behaviour == "mute")
            return S_OK;
        const LONG given = *cookie;
        if (behaviour == "answer-fail") {
            ValidationRecord record{};
            Fill(behaviour, *pclsid, Name(), &record);
            const HRESULT result = callback->OnValidated(address, &record, given);
            QVR::FreeValidationRecord(&record);
            Log(std::string(Name()) + " answered " + Code(result));
            return E_FAIL;
        }
        answering.Start([this, keep = CComPtr<IUnknown>(self), answer = CComPtr<IValidatorCallback>(callback),
                         where = std::string(address), behaviour, given, call]() mutable {
            if (behaviour == "silent") {
                std::unique_lock lock(lock_);
                if (changed_.wait_for(lock, std::chrono::seconds(31), [this] { return cancelled_; }))
                    return;
            }
            if (behaviour == "fail-answer")
                calls.WaitPast(call, std::chrono::seconds(31));
            ValidationRecord record{};
            Fill(behaviour, *pclsid, Name(), &record);
            keep.Release(); // from here on only its caller holds the validator
            const HRESULT result = answer->OnValidated(where.c_str(), &record, given);
            QVR::FreeValidationRecord(&record);
            if (behaviour == "silent" || behaviour == "fail-answer")
                Log(std::string(Name()) + " late " + Code(result));
        });
        return behaviour == "fail-answer" ? E_FAIL : S_OK;
    }

    HRESULT Cancelling() {
        Log(std::string(Name()) + " Cancel");
        std::lock_guard lock(lock_);
        cancelled_ = true;
        changed_.notify_all();
        return S_OK;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool cancelled_ = false;
};

template <const CLSID* pclsid>
class BothInterfaces : public Validating<pclsid>,
                       public CComCoClass<BothInterfaces<pclsid>, pclsid>,
                       public IValidator,
                       public IValidatorAsync {
public:
    DECLARE_REGISTRY_TABLE(.progId = ismerel::testing::ProgIdOf(*pclsid), .description = u"Test validator",
                           .threadingModel = tessaly::com::ThreadingModel::Free)
    BEGIN_COM_MAP(BothInterfaces)
    COM_INTERFACE_ENTRY(IValidator)
    COM_INTERFACE_ENTRY(IValidatorAsync)
    END_COM_MAP()

    HRESULT Validate(const char* address, const WCHAR*, ValidationRecord* record) override {
        return this->Synchronous(address, record);
    }
    HRESULT ValidateAsync(const char* address, const WCHAR*, IValidatorCallback* callback,
                          LONG* cookie) override {
        return this->Asynchronous(this->_GetRawUnknown(), address, callback, cookie);
    }
    HRESULT Cancel(LONG) override { return this->Cancelling(); }
};

template <const CLSID* pclsid>
class AsynchronousOnly : public Validating<pclsid>,
                         public CComCoClass<AsynchronousOnly<pclsid>, pclsid>,
                         public IValidatorAsync {
public:
    DECLARE_REGISTRY_TABLE(.progId = ismerel::testing::ProgIdOf(*pclsid), .description = u"Test validator",
                           .threadingModel = tessaly::com::ThreadingModel::Free)
    BEGIN_COM_MAP(AsynchronousOnly)
    COM_INTERFACE_ENTRY(IValidatorAsync)
    END_COM_MAP()

    HRESULT ValidateAsync(const char* address, const WCHAR*, IValidatorCallback* callback,
                          LONG* cookie) override {
        return this->Asynchronous(this->_GetRawUnknown(), address, callback, cookie);
    }
    HRESULT Cancel(LONG) override { return this->Cancelling(); }
};

template <const CLSID* pclsid>
class SynchronousOnly : public Validating<pclsid>,
                        public CComCoClass<SynchronousOnly<pclsid>, pclsid>,
                        public IValidator {
public:
    DECLARE_REGISTRY_TABLE(.progId = ismerel::testing::ProgIdOf(*pclsid), .description = u"Test validator",
                           .threadingModel = tessaly::com::ThreadingModel::Free)
    BEGIN_COM_MAP(SynchronousOnly)
    COM_INTERFACE_ENTRY(IValidator)
    END_COM_MAP()

    HRESULT Validate(const char* address, const WCHAR*, ValidationRecord* record) override {
        return this->Synchronous(address, record);
    }
};

using A = BothInterfaces<&ismerel::testing::kValidatorA>;
using B = BothInterfaces<&ismerel::testing::kValidatorB>;
using C = BothInterfaces<&ismerel::testing::kValidatorC>;
using D = AsynchronousOnly<&ismerel::testing::kValidatorD>;
using F = SynchronousOnly<&ismerel::testing::kValidatorF>;
using M = BothInterfaces<&CLSID_MfpifValidator>;
using X = BothInterfaces<&CLSID_XmlValidator>;
using S = BothInterfaces<&CLSID_SnmpValidatorLgcy>;

OBJECT_ENTRY_AUTO(ismerel::testing::kValidatorA, A)
OBJECT_ENTRY_AUTO(ismerel::testing::kValidatorB, B)
OBJECT_ENTRY_AUTO(ismerel::testing::kValidatorC, C)
OBJECT_ENTRY_AUTO(ismerel::testing::kValidatorD, D)
OBJECT_ENTRY_AUTO(ismerel::testing::kValidatorF, F)
OBJECT_ENTRY_AUTO(CLSID_MfpifValidator, M)
OBJECT_ENTRY_AUTO(CLSID_XmlValidator, X)
OBJECT_ENTRY_AUTO(CLSID_SnmpValidatorLgcy, S)

} // namespace

TESSALY_DLL_ENTRY_POINTS(module)
