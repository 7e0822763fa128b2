// The validator manager with test validators in the validators' category. The list of validators is built
// once per process, so every case runs in a process of its own.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "com/bstr.h"
#include "com/category.h"
#include "com/comobject.h"
#include "com/comptr.h"
#include "com/cookie.h"
#include "com/guidtext.h"
#include "com/runtime.h"
#include "com/taskmem.h"
#include "manager/validator_mgr.h"
#include "os/event.h"
#include "registry/registry.h"
#include "testsupport/process.h"
#include "validation/discovery_classes.h"
#include "validation/record_error_infos.h"
#include "validation/validation_record.h"
#include "validators/test_validator_classes.h"
#include "xml/document.h"
#include "xml/node_list.h"

namespace {

using namespace ismerel::testing;
using Clock = std::chrono::steady_clock;

std::filesystem::path Scratch(const std::string& name) {
    const char* tmp = std::getenv("TMPDIR");
    return std::filesystem::path(tmp ? tmp : "/tmp") / name;
}

std::u16string ClassKey(REFCLSID clsid) {
    return u"CLSID\\" + tessaly::com::formatGuid16(clsid);
}

void SetValue(REFCLSID clsid, const std::u16string& subkey, const std::u16string* text, const DWORD* number) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CLASSES_ROOT, (ClassKey(clsid) + u"\\" + subkey).c_str(), 0, nullptr, 0,
                             KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    if (text)
        RegSetValueEx(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(text->c_str()),
                      static_cast<DWORD>((text->size() + 1) * 2));
    else
        RegSetValueEx(key, nullptr, 0, REG_DWORD, reinterpret_cast<const BYTE*>(number), 4);
    RegCloseKey(key);
}

// One test validator as the case wants it: in the category or not, with a priority or none.
struct Enrolled {
    const CLSID* clsid;
    std::optional<DWORD> priority;
    std::u16string behaviour = u"decline";
};

class ValidatorMgr : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("ISMEREL_TEST_LOG", Scratch("validators.log").c_str(), 1);
        setenv("TESSALY_EVENTLOG", Scratch("events.jsonl").c_str(), 1);
        for (const char* library : {ISMEREL_LIBRARY, TEST_VALIDATORS})
            ASSERT_EQ(tessaly::testing::runProcess({ISMEREL_REGSVR, "/s", library}).exitCode, 0) << library;
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        ASSERT_EQ(categories_.CoCreateInstance(CLSID_StdComponentCategoriesMgr), S_OK);
        ASSERT_EQ(manager_.CoCreateInstance(CLSID_ValidatorMgr, nullptr, CLSCTX_INPROC_SERVER), S_OK);
    }
    void TearDown() override {
        manager_.Release();
        categories_.Release();
        CoUninitialize();
    }

    void Enroll(const std::vector<Enrolled>& validators) {
        for (const Enrolled& v : validators) {
            CATID category[] = {CATID_Validators};
            ASSERT_EQ(categories_->RegisterClassImplCategories(*v.clsid, 1, category), S_OK);
            if (v.priority)
                SetValue(*v.clsid, u"Priority", nullptr, &*v.priority);
            SetValue(*v.clsid, u"TestBehaviour", &v.behaviour, nullptr);
        }
    }
    // A class of the category whose library is gone.
    void EnrollMissingLibrary(REFCLSID clsid, DWORD priority) {
        const std::u16string library = u"/nonexistent/libgone.so";
        SetValue(clsid, u"InprocServer32", &library, nullptr);
        Enroll({{&clsid, priority}});
    }
    // The order in which the category lists its classes.
    std::vector<CLSID> Enumerated() {
        CComPtr<ICatInformation> info;
        categories_->QueryInterface(&info);
        CComPtr<IEnumGUID> classes;
        const CATID category[] = {CATID_Validators};
        info->EnumClassesOfCategories(1, category, static_cast<ULONG>(-1), nullptr, &classes);
        std::vector<CLSID> order;
        CLSID clsid;
        while (classes->Next(1, &clsid, nullptr) == S_OK)
            order.push_back(clsid);
        return order;
    }
    static std::vector<std::string> Log() {
        std::ifstream in(Scratch("validators.log"));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    static std::string EventLog() {
        std::ifstream in(Scratch("events.jsonl"));
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // The HR and Source of each entry of the record's text.
    static std::vector<std::string> Entries(const ValidationRecord& record) {
        std::vector<std::string> entries;
        tessaly::xml::Document document;
        if (!document.loadXml(QVR::RecordText(record).value_or("")))
            return entries;
        for (const auto& entry : document.documentElement().selectNodes("ErrorInfo"))
            entries.push_back(entry.selectSingleNode("HR").text() + " " +
                              entry.selectSingleNode("Source").text());
        return entries;
    }
    static bool WaitForLog(const std::string& line, std::chrono::seconds timeout) {
        const auto deadline = Clock::now() + timeout;
        while (Clock::now() < deadline) {
            const auto lines = Log();
            if (std::find(lines.begin(), lines.end(), line) != lines.end())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    CComPtr<ICatRegister> categories_;
    CComPtr<IValidator> manager_;
};

// Collects the asynchronous answers of the manager.
class Answers : public CComObjectRootEx<CComMultiThreadModel>, public IValidatorCallback {
public:
    BEGIN_COM_MAP(Answers)
    COM_INTERFACE_ENTRY(IValidatorCallback)
    END_COM_MAP()
    ~Answers() override {
        for (auto& [cookie, record] : answers)
            QVR::FreeValidationRecord(&record);
    }
    HRESULT OnValidated(const char*, ValidationRecord* record, LONG cookie) override {
        const HRESULT unloadable = ValidatorsUnloadable();
        std::lock_guard lock(mutex);
        unloadableAtAnswer.push_back(unloadable);
        answers.emplace_back(cookie, ValidationRecord{});
        QVR::CopyValidationRecord(*record, answers.back().second);
        changed.notify_all();
        return S_OK;
    }
    bool Wait(std::chrono::seconds timeout) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, [this] { return !answers.empty(); });
    }
    // The test validators' library's DllCanUnloadNow: S_OK once none of its objects lives.
    static HRESULT ValidatorsUnloadable() {
        void* library = dlopen(TEST_VALIDATORS, RTLD_NOW | RTLD_NOLOAD);
        if (!library)
            return E_FAIL;
        const auto canUnload = reinterpret_cast<HRESULT (*)()>(dlsym(library, "DllCanUnloadNow"));
        const HRESULT hr = canUnload ? canUnload() : E_FAIL;
        dlclose(library);
        return hr;
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<LONG, ValidationRecord>> answers;
    std::vector<HRESULT> unloadableAtAnswer;
};

CComPtr<IValidatorCallback> MakeAnswers(Answers*& answers) {
    CComObject<Answers>* made = nullptr;
    CComObject<Answers>::CreateInstance(&made);
    answers = made;
    return CComPtr<IValidatorCallback>(made);
}

// The manager with the answer time its case gives; it tells when it goes.
class TimedManager : public ismerel::CValidatorMgr {
public:
    struct Given {
        AnswerTime time;
        std::shared_ptr<tessaly::os::Event> gone;
    };
    // What the next manager made is given.
    static Given& Next() {
        static Given next;
        return next;
    }

    TimedManager() : CValidatorMgr(Next().time), gone_(Next().gone) {}
    TimedManager(const TimedManager&) = delete;
    TimedManager& operator=(const TimedManager&) = delete;
    ~TimedManager() { gone_->set(); }

private:
    const std::shared_ptr<tessaly::os::Event> gone_;
};

// D's acceptance, given to the sink from a thread of its own as a validator's answer comes; the sink's
// result.
HRESULT AnswerAsD(IValidatorCallback* sink) {
    HRESULT result = E_UNEXPECTED;
    std::thread([&] {
        QVR::OwnedValidationRecord acceptance;
        acceptance.record.copierClsid = static_cast<CLSID*>(CoTaskMemAlloc(sizeof(CLSID)));
        *acceptance.record.copierClsid = kDriver;
        acceptance.record.validatorClsid = static_cast<CLSID*>(CoTaskMemAlloc(sizeof(CLSID)));
        *acceptance.record.validatorClsid = kValidatorD;
        acceptance.record.name = SysAllocString(u"D");
        result = sink->OnValidated("10.0.0.5", &acceptance.record, 0);
    }).join();
    return result;
}

TEST_F(ValidatorMgr, ValidatorsRunFromTheHighestPriorityDown) {
    Enroll({{&kValidatorC, 1}, {&kValidatorA, 3}, {&kValidatorB, 2}});
    ValidationRecord record{};
    EXPECT_EQ(manager_->Validate("10.0.0.5", nullptr, &record), S_FALSE);
    EXPECT_EQ(Log(), (std::vector<std::string>{"A Validate 10.0.0.5", "B Validate 10.0.0.5",
                                               "C Validate 10.0.0.5"}));
    EXPECT_EQ(Entries(record), (std::vector<std::string>{"0x8215070e A", "0x8215070e B", "0x8215070e C"}));
    EXPECT_FALSE(QVR::IsValidationRecordValid(&record));
    QVR::FreeValidationRecord(&record);
}

TEST_F(ValidatorMgr, PriorityZeroNeverRunsAndEqualOnesKeepTheirOrder) {
    Enroll({{&kValidatorA, std::nullopt}, {&kValidatorB, std::nullopt}, {&kValidatorC, std::nullopt}});
    const std::vector<CLSID> order = Enumerated();
    ASSERT_EQ(order.size(), 3u);
    const DWORD priorities[] = {2, 0, 2};
    for (std::size_t i = 0; i < 3; ++i)
        SetValue(order[i], u"Priority", nullptr, &priorities[i]);
    ValidationRecord record{};
    EXPECT_EQ(manager_->Validate("10.0.0.5", nullptr, &record), S_FALSE);
    EXPECT_EQ(Log(), (std::vector<std::string>{std::string(NameOf(order[0])) + " Validate 10.0.0.5",
                                               std::string(NameOf(order[2])) + " Validate 10.0.0.5"}));
    QVR::FreeValidationRecord(&record);
}

// Without a class in the category: the system's validators whose class keys exist, in their order.
TEST_F(ValidatorMgr, AnEmptyCategoryFallsBackToTheSystemsValidators) {
    ValidationRecord record{};
    EXPECT_EQ(manager_->Validate("10.0.0.5", nullptr, &record), S_FALSE);
    EXPECT_EQ(Log(), (std::vector<std::string>{"M Validate 10.0.0.5", "X Validate 10.0.0.5",
                                               "S Validate 10.0.0.5"}));
    EXPECT_NE(EventLog().find("0x8215202d"), std::string::npos) << EventLog();
    QVR::FreeValidationRecord(&record);
}

TEST_F(ValidatorMgr, StatusMinusOneStopsTheSearch) {
    Enroll({{&kValidatorA, 3, u"stop"}, {&kValidatorB, 2, u"accept"}});
    ValidationRecord record{};
    EXPECT_EQ(manager_->Validate("10.0.0.5", nullptr, &record), S_FALSE);
    EXPECT_EQ(Log(), std::vector<std::string>{"A Validate 10.0.0.5"});
    EXPECT_EQ(record.status, -1);
    EXPECT_EQ(Entries(record), std::vector<std::string>{"0x8215070e A"});
    QVR::FreeValidationRecord(&record);
}

TEST_F(ValidatorMgr, AValidatorThatCannotBeMadeGivesTheNextItsTurn) {
    EnrollMissingLibrary(kValidatorE, 4);
    Enroll({{&kValidatorB, 3}, {&kValidatorA, 2, u"accept"}, {&kValidatorC, 1, u"fail"}});
    ValidationRecord record{};
    EXPECT_EQ(manager_->Validate("10.0.0.5", nullptr, &record), S_OK);
    EXPECT_TRUE(QVR::IsValidationRecordValid(&record));
    EXPECT_EQ(*record.copierClsid, kDriver);
    EXPECT_EQ(tessaly::com::toUtf8(tessaly::com::view(record.name)), "A");
    EXPECT_EQ(record.textLength, 0u);
    QVR::FreeValidationRecord(&record);

    // Without an acceptance the record tells of each: the one not made, the refusal, the failure.
    const std::u16string decline = u"decline";
    SetValue(kValidatorA, u"TestBehaviour", &decline, nullptr);
    ValidationRecord refused{};
    EXPECT_EQ(manager_->Validate("10.0.0.6", nullptr, &refused), S_FALSE);
    const std::string manager = "XBSDK.ValidatorMgr.1";
    EXPECT_EQ(Entries(refused), (std::vector<std::string>{"0x82151108 " + manager, "0x8215070e B",
                                                          "0x8215070e A", "0x82151107 " + manager}));
    QVR::FreeValidationRecord(&refused);
}

// A validator that only answers asynchronously and never in time: after 30 s its entry and the next
// validator's turn; its late answer reaches neither the record nor the events of the validation that went on.
TEST_F(ValidatorMgr, AnAsynchronousValidatorThatNeverAnswersInTime) {
    Enroll({{&kValidatorD, 3, u"silent"}, {&kValidatorB, 2}});
    const auto started = Clock::now();
    ValidationRecord record{};
    EXPECT_EQ(manager_->Validate("10.0.0.5", nullptr, &record), S_FALSE);
    EXPECT_GE(Clock::now() - started, std::chrono::seconds(30));
    EXPECT_EQ(Entries(record), (std::vector<std::string>{"0x82151105 XBSDK.ValidatorMgr.1", "0x8215070e B"}));
    QVR::FreeValidationRecord(&record);

    // The same asynchronously; the caller hears once, after the next validator's refusal.
    Answers* answers = nullptr;
    const CComPtr<IValidatorCallback> callback = MakeAnswers(answers);
    CComQIPtr<IValidatorAsync> asynchronous(manager_);
    LONG cookie = 0;
    ASSERT_EQ(asynchronous->ValidateAsync("10.0.0.7", nullptr, callback, &cookie), S_OK);
    ASSERT_TRUE(answers->Wait(std::chrono::seconds(60)));
    {
        std::lock_guard lock(answers->mutex);
        ASSERT_EQ(answers->answers.size(), 1u);
        EXPECT_EQ(answers->answers[0].first, cookie);
        EXPECT_EQ(Entries(answers->answers[0].second),
                  (std::vector<std::string>{"0x82151105 XBSDK.ValidatorMgr.1", "0x8215070e B"}));
    }
    // The late answers come and are turned away: the synchronous sink answers E_FAIL, the asynchronous
    // S_FALSE.
    EXPECT_TRUE(WaitForLog("D late 0x80004005", std::chrono::seconds(20)));
    EXPECT_TRUE(WaitForLog("D late 0x1", std::chrono::seconds(40)));
    std::lock_guard lock(answers->mutex);
    EXPECT_EQ(answers->answers.size(), 1u);
}

TEST_F(ValidatorMgr, CancelStopsARunningValidationAndNotAnEndedOne) {
    Enroll({{&kValidatorD, 3, u"silent"}, {&kValidatorA, 2, u"accept"}});
    Answers* answers = nullptr;
    const CComPtr<IValidatorCallback> callback = MakeAnswers(answers);
    CComQIPtr<IValidatorAsync> asynchronous(manager_);
    LONG running = 0;
    const long before = tessaly::com::nextCookie(); // the process's one counter of cookies
    ASSERT_EQ(asynchronous->ValidateAsync("10.0.0.5", nullptr, callback, &running), S_OK);
    EXPECT_GT(running, before);
    ASSERT_TRUE(WaitForLog("D ValidateAsync 10.0.0.5", std::chrono::seconds(10)));
    EXPECT_EQ(asynchronous->Cancel(running), S_OK);
    EXPECT_TRUE(WaitForLog("D Cancel", std::chrono::seconds(1)));
    EXPECT_EQ(asynchronous->Cancel(running), S_FALSE);
    EXPECT_FALSE(answers->Wait(std::chrono::seconds(1)));

    // Accepted by A once D is told to answer at once.
    const std::u16string decline = u"decline";
    SetValue(kValidatorD, u"TestBehaviour", &decline, nullptr);
    LONG ended = 0;
    ASSERT_EQ(asynchronous->ValidateAsync("10.0.0.6", nullptr, callback, &ended), S_OK);
    EXPECT_GT(ended, running);
    ASSERT_TRUE(answers->Wait(std::chrono::seconds(10)));
    {
        std::lock_guard lock(answers->mutex);
        ASSERT_EQ(answers->answers.size(), 1u);
        EXPECT_EQ(answers->answers[0].first, ended);
        EXPECT_TRUE(QVR::IsValidationRecordValid(&answers->answers[0].second));
    }
    EXPECT_EQ(asynchronous->Cancel(ended), S_FALSE);
    EXPECT_EQ(asynchronous->Cancel(12345), S_FALSE);
}

// The answer reaches the caller once the manager has let go of every validator it asked, accepting or not,
// synchronous (F) or asynchronous (A, which holds itself only until it answers), so that the validators'
// library may end as soon as the caller has it.
TEST_F(ValidatorMgr, TheAnswerComesOnceTheValidatorsAreLetGo) {
    Enroll({{&kValidatorF, 2}, {&kValidatorA, 1}});
    Answers* answers = nullptr;
    const CComPtr<IValidatorCallback> callback = MakeAnswers(answers);
    CComQIPtr<IValidatorAsync> asynchronous(manager_);
    const struct {
        std::u16string f, a;
        bool valid;
    } rows[] = {
        {u"accept", u"decline", true}, {u"decline", u"decline", false}, {u"decline", u"accept", true}};
    for (const auto& row : rows) {
        SetValue(kValidatorF, u"TestBehaviour", &row.f, nullptr);
        SetValue(kValidatorA, u"TestBehaviour", &row.a, nullptr);
        LONG cookie = 0;
        ASSERT_EQ(asynchronous->ValidateAsync("10.0.0.5", nullptr, callback, &cookie), S_OK);
        ASSERT_TRUE(answers->Wait(std::chrono::seconds(10)));
        std::lock_guard lock(answers->mutex);
        ASSERT_EQ(answers->unloadableAtAnswer.size(), 1u);
        EXPECT_EQ(answers->unloadableAtAnswer[0], S_OK) << "a validator was still held at the answer";
        EXPECT_EQ(QVR::IsValidationRecordValid(&answers->answers[0].second), row.valid);
        answers->unloadableAtAnswer.clear();
        for (auto& [given, record] : answers->answers)
            QVR::FreeValidationRecord(&record);
        answers->answers.clear();
    }
}

// An answer that comes as the manager gives up on its validator reaches the caller once: taken before the
// manager lets the validator's sink go, it is the caller's answer (D answers within its call, which then
// fails); taken after, it is turned away and the next validator's answer is the caller's (D's call fails, and
// it answers once B has been asked). The sink's release tells the manager which came first, whatever made it
// give up: a failing call here, the answer's time running out as the answer comes alike.
TEST_F(ValidatorMgr, AnAnswerAsTheManagerGivesUpReachesTheCallerOnce) {
    Enroll({{&kValidatorD, 3}, {&kValidatorB, 2, u"accept"}});
    Answers* answers = nullptr;
    const CComPtr<IValidatorCallback> callback = MakeAnswers(answers);
    CComQIPtr<IValidatorAsync> asynchronous(manager_);
    const struct {
        std::u16string d;
        const char* answering;
        std::vector<std::string> calls;
    } rows[] = {
        {u"answer-fail", "D", {"D ValidateAsync 10.0.0.5", "D answered 0x0"}},
        {u"fail-answer", "B", {"D ValidateAsync 10.0.0.5", "B ValidateAsync 10.0.0.5", "D late 0x1"}},
    };
    for (const auto& row : rows) {
        std::filesystem::remove(Scratch("validators.log"));
        SetValue(kValidatorD, u"TestBehaviour", &row.d, nullptr);
        LONG cookie = 0;
        ASSERT_EQ(asynchronous->ValidateAsync("10.0.0.5", nullptr, callback, &cookie), S_OK);
        ASSERT_TRUE(answers->Wait(std::chrono::seconds(10))) << row.answering;
        ASSERT_TRUE(WaitForLog(row.calls.back(), std::chrono::seconds(10))) << row.answering;
        EXPECT_EQ(Log(), row.calls);
        std::lock_guard lock(answers->mutex);
        ASSERT_EQ(answers->answers.size(), 1u) << row.answering;
        EXPECT_EQ(answers->answers[0].first, cookie);
        const ValidationRecord& answer = answers->answers[0].second;
        ASSERT_TRUE(QVR::IsValidationRecordValid(&answer));
        EXPECT_EQ(tessaly::com::toUtf8(tessaly::com::view(answer.name)), row.answering);
        for (auto& [given, record] : answers->answers)
            QVR::FreeValidationRecord(&record);
        answers->answers.clear();
        answers->unloadableAtAnswer.clear();
    }
}

// D never answers by itself: the case answers for it at the instant the answer time runs out, while the
// manager still has D's sink attached or just after it let the sink go, and once more after the manager has
// gone. An answer the attached sink takes is the caller's, once, and F is never asked; a later one touches
// neither the record nor the events of the validation that went on with F, and the caller's record is never
// touched after the manager has let go.
TEST_F(ValidatorMgr, AnAnswerAsTheAnswerTimeRunsOut) {
    using Expiry = ismerel::CValidatorMgr::Expiry;
    Enroll({{&kValidatorD, 2, u"mute"}, {&kValidatorF, 1}});
    const std::vector<std::string> timedOut{"0x82151105 XBSDK.ValidatorMgr.1", "0x8215070e F"};
    const struct {
        bool asynchronous;
        Expiry answeredAt;
        HRESULT atTheInstant, afterTheEnd;
        bool dsAnswer; // the caller's answer is D's; otherwise the time-out's with F's
    } rows[] = {
        {true, Expiry::SinkAttached, S_OK, S_FALSE, true},
        {true, Expiry::SinkDetached, S_FALSE, S_FALSE, false},
        {false, Expiry::SinkAttached, S_OK, E_FAIL, true},
        {false, Expiry::SinkDetached, E_FAIL, E_FAIL, false},
    };
    for (const auto& row : rows) {
        const std::string name = std::string(row.asynchronous ? "asynchronous" : "synchronous") + " at " +
                                 (row.answeredAt == Expiry::SinkAttached ? "attached" : "detached");
        std::filesystem::remove(Scratch("validators.log"));
        std::vector<Expiry> expiries;
        CComPtr<IValidatorCallback> sink;
        HRESULT atTheInstant = E_UNEXPECTED;
        const auto gone = std::make_shared<tessaly::os::Event>(tessaly::os::Event::Reset::Manual);
        TimedManager::Next() = {{std::chrono::milliseconds(50),
                                 [&](IValidatorCallback* expired, Expiry expiry) {
                                     expiries.push_back(expiry);
                                     if (expiry == row.answeredAt) {
                                         sink = expired;
                                         atTheInstant = AnswerAsD(expired);
                                     }
                                 }},
                                gone};
        CComObject<TimedManager>* made = nullptr;
        ASSERT_EQ(CComObject<TimedManager>::CreateInstance(&made), S_OK);
        CComPtr<IValidator> manager(made);

        ValidationRecord record{};
        Answers* answers = nullptr;
        const CComPtr<IValidatorCallback> callback = MakeAnswers(answers);
        if (row.asynchronous) {
            LONG cookie = 0;
            ASSERT_EQ(
                CComQIPtr<IValidatorAsync>(manager)->ValidateAsync("10.0.0.5", nullptr, callback, &cookie),
                S_OK)
                << name;
            ASSERT_TRUE(answers->Wait(std::chrono::seconds(10))) << name;
            std::lock_guard lock(answers->mutex);
            ASSERT_EQ(answers->answers.size(), 1u) << name;
            QVR::CopyValidationRecord(answers->answers[0].second, record);
        } else {
            EXPECT_EQ(manager->Validate("10.0.0.5", nullptr, &record), row.dsAnswer ? S_OK : S_FALSE) << name;
        }
        // The manager goes once its worker has ended, and with it what the validation held.
        manager.Release();
        ASSERT_EQ(gone->wait(std::chrono::seconds(10)), tessaly::os::WaitResult::Signaled) << name;
        ASSERT_TRUE(sink) << name;
        EXPECT_EQ(AnswerAsD(sink), row.afterTheEnd) << name;

        EXPECT_EQ(expiries, (std::vector<Expiry>{Expiry::SinkAttached, Expiry::SinkDetached})) << name;
        EXPECT_EQ(atTheInstant, row.atTheInstant) << name;
        const std::string d = "D ValidateAsync 10.0.0.5"; // D offers only the asynchronous interface
        if (row.dsAnswer) {
            EXPECT_EQ(Log(), std::vector<std::string>{d}) << name;
            ASSERT_TRUE(QVR::IsValidationRecordValid(&record)) << name;
            EXPECT_EQ(tessaly::com::toUtf8(tessaly::com::view(record.name)), "D") << name;
        } else {
            EXPECT_EQ(Log(), (std::vector<std::string>{d, "F Validate 10.0.0.5"})) << name;
            EXPECT_FALSE(QVR::IsValidationRecordValid(&record)) << name;
            EXPECT_EQ(Entries(record), timedOut) << name;
        }
        std::lock_guard lock(answers->mutex);
        EXPECT_EQ(answers->answers.size(), row.asynchronous ? 1u : 0u) << name;
        QVR::FreeValidationRecord(&record);
    }
}

TEST_F(ValidatorMgr, ArgumentsAreChecked) {
    Enroll({{&kValidatorA, 1}});
    ValidationRecord record{};
    EXPECT_EQ(manager_->Validate("", nullptr, &record), E_INVALIDARG);
    EXPECT_EQ(manager_->Validate("10.0.0.5", nullptr, nullptr), E_INVALIDARG);
    CComQIPtr<IValidatorAsync> asynchronous(manager_);
    LONG cookie = 0;
    EXPECT_EQ(asynchronous->ValidateAsync("10.0.0.5", nullptr, nullptr, &cookie), E_INVALIDARG);
    CComQIPtr<ISupportErrorInfo> support(manager_);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IValidator), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IValidatorAsync), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IValidatorCallback), S_FALSE);
}

} // namespace
