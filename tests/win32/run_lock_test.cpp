// The run lock: a second lock while one is held is refused, and taken once the first is gone (a
// mutex is re-entrant for its own thread, so each lock here is taken on a thread of its own); where
// the system offers private namespaces, a mutex of the machine-wide name that another program took
// first blocks nothing.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "app/run_lock.h"

namespace {

struct Taken {
    bool held = false;
    bool inPrivateNamespace = false;
};

// A lock taken and let go on a thread of its own, as another run would take it.
Taken TakeOnAnotherThread() {
    Taken taken;
    std::thread([&taken] {
        const app::RunLock lock;
        taken = {lock.Held(), lock.InPrivateNamespace()};
    }).join();
    return taken;
}

// Holds a lock on a thread of its own until the object goes.
class HeldElsewhere {
public:
    HeldElsewhere() : release_(CreateEventW(nullptr, TRUE, FALSE, nullptr)), ready_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
        thread_ = std::thread([this] {
            const app::RunLock lock;
            held_ = lock.Held();
            SetEvent(ready_);
            WaitForSingleObject(release_, INFINITE);
        });
        WaitForSingleObject(ready_, INFINITE);
    }
    HeldElsewhere(const HeldElsewhere&) = delete;
    HeldElsewhere& operator=(const HeldElsewhere&) = delete;
    ~HeldElsewhere() {
        SetEvent(release_);
        thread_.join();
        CloseHandle(release_);
        CloseHandle(ready_);
    }
    bool Held() const { return held_; }

private:
    HANDLE release_;
    HANDLE ready_;
    bool held_ = false;
    std::thread thread_;
};

TEST(RunLock, OneAtATime) {
    {
        const HeldElsewhere first;
        ASSERT_TRUE(first.Held());
        EXPECT_FALSE(TakeOnAnotherThread().held);
    }
    EXPECT_TRUE(TakeOnAnotherThread().held);
}

TEST(RunLock, AMachineWideMutexTakenFirstBlocksNothingInAPrivateNamespace) {
    const HANDLE squatter = CreateMutexW(nullptr, TRUE, L"Global\\Brunelaque.InstallOrRemoval");
    ASSERT_NE(squatter, nullptr);
    const Taken taken = TakeOnAnotherThread();
    ReleaseMutex(squatter);
    CloseHandle(squatter);
    if (!taken.inPrivateNamespace) {
        // The machine-wide mutex is then the lock, and the one taken first holds it.
        EXPECT_FALSE(taken.held);
        GTEST_SKIP() << "no private namespace here (Wine 8 offers none): the machine-wide lock is used";
    }
    EXPECT_TRUE(taken.held);
}

}  // namespace
