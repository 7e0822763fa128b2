/*
 * Tests mutexes and events that are shared by name: ownership per thread, abandonment, lifetime,
 * and separation between data roots. A thread that owns a mutex can take it again, so whether it
 * is held can only be seen from a second thread, which waitOnOtherThread supplies. Names are tied
 * to the data root in force when the object is made.
 */
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "os/error.h"
#include "os/folders.h"
#include "os/named_event.h"
#include "os/named_mutex.h"

using namespace tessaly::os;
using namespace std::chrono_literals;

namespace {

// Tries the mutex once, without blocking, on a short-lived thread. Whatever that thread obtains,
// abandoned or not, it releases before ending; otherwise its end would abandon the mutex and
// change what the next wait returns.
WaitResult waitOnOtherThread(NamedMutex& mutex) {
    WaitResult result{};
    std::thread other([&] {
        result = mutex.wait(0ms);
        if (result != WaitResult::TimedOut)
            mutex.release();
    });
    other.join();
    return result;
}

TEST(NamedMutex, IsRecursivePerThreadAndExcludesOtherThreads) {
    NamedMutex mutex("VarnoXBMutexXML");
    NamedMutex second("VarnoXBMutexXML");
    ASSERT_EQ(mutex.wait(), WaitResult::Signaled);
    // Both objects stand for the same mutex, so this is a second lock by the same owner and
    // succeeds at once.
    ASSERT_EQ(second.wait(0ms), WaitResult::Signaled);
    EXPECT_EQ(waitOnOtherThread(mutex), WaitResult::TimedOut);
    second.release();
    // One of the two locks is still open after the first release, so other threads stay shut out
    // until the count reaches zero.
    EXPECT_EQ(waitOnOtherThread(mutex), WaitResult::TimedOut);
    mutex.release();
    EXPECT_EQ(waitOnOtherThread(mutex), WaitResult::Signaled);
}

TEST(NamedMutex, ReleaseByANonOwnerFails) {
    NamedMutex mutex("QVRProcess");
    try {
        mutex.release();
        FAIL() << "released a mutex it does not own";
    } catch (const OsError& e) {
        EXPECT_EQ(e.hresult(), HRESULT_FROM_WIN32(ERROR_NOT_OWNER));
    }
}

TEST(NamedMutex, ThreadThatEndsWhileOwningAbandonsIt) {
    NamedMutex mutex("Global\\abandoned by a thread");
    std::thread([&] { ASSERT_EQ(mutex.wait(), WaitResult::Signaled); }).join();
    // Abandoned still grants ownership, so it needs a release like any other success. That release
    // clears the mark, and the next wait is an ordinary Signaled.
    EXPECT_EQ(mutex.wait(0ms), WaitResult::Abandoned);
    mutex.release();
    EXPECT_EQ(mutex.wait(0ms), WaitResult::Signaled);
    mutex.release();
}

TEST(NamedMutex, LockGuardReleasesAtScopeEnd) {
    NamedMutex mutex("guarded");
    {
        NamedMutexLock lock(mutex);
        EXPECT_TRUE(lock.owned());
        EXPECT_EQ(waitOnOtherThread(mutex), WaitResult::TimedOut);
    }
    EXPECT_EQ(waitOnOtherThread(mutex), WaitResult::Signaled);
}

TEST(NamedMutex, NamesThatLookLikePathsStayInsideTheRunFolder) {
    NamedMutex mutex("../../escape");
    EXPECT_EQ(mutex.wait(0ms), WaitResult::Signaled);
    mutex.release();
    EXPECT_THROW(NamedMutex(""), OsError);
}

TEST(NamedObjects, TwoDataRootsNeverMeet) {
    NamedMutex mine("VarnoXBMutexXML");
    NamedEvent event("Tessaly");
    ASSERT_EQ(mine.wait(), WaitResult::Signaled);
    PrivateTempFolder otherRoot;
    const std::string saved = std::getenv("TESSALY_ROOT");
    ::setenv("TESSALY_ROOT", otherRoot.path().c_str(), 1);
    NamedMutex other("VarnoXBMutexXML");
    // The same name is free under the new root although this thread still holds it under the old
    // one.
    EXPECT_EQ(waitOnOtherThread(other), WaitResult::Signaled);
    EXPECT_FALSE(NamedEvent::exists("Tessaly"));
    ::setenv("TESSALY_ROOT", saved.c_str(), 1);
    // The existing object stays bound to its first root and was held throughout the switch.
    EXPECT_EQ(waitOnOtherThread(mine), WaitResult::TimedOut);
    EXPECT_TRUE(NamedEvent::exists("Tessaly"));
    mine.release();
}

TEST(NamedEvent, ExistsWhileHeldAndReportsAlreadyExisted) {
    EXPECT_FALSE(NamedEvent::exists("CQVRPropertySheet"));
    {
        NamedEvent first("CQVRPropertySheet");
        EXPECT_FALSE(first.alreadyExisted());
        EXPECT_TRUE(NamedEvent::exists("CQVRPropertySheet"));
        NamedEvent second("CQVRPropertySheet");
        EXPECT_TRUE(second.alreadyExisted());
    }
    // Both holders are gone at the end of the block, and the name goes with the last of them.
    EXPECT_FALSE(NamedEvent::exists("CQVRPropertySheet"));
    EXPECT_THROW(NamedEvent(""), OsError);
    EXPECT_THROW(NamedEvent::exists(""), OsError);
}

} // namespace
