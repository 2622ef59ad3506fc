// A lock that cannot be taken must never let the access go on without it.
// pthread_mutex_lock is interposed in this test program so that a test can make
// the next lock on its own thread fail; every other call goes to the C library.

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <system_error>

#include "support/log_capture.h"
#include "core/sync.h"

namespace {

using LockFn = int (*)(pthread_mutex_t*);
std::atomic<LockFn> g_realLock{nullptr};
thread_local int t_failLocks = 0;

} // namespace

extern "C" int pthread_mutex_lock(pthread_mutex_t* m)
{
    if (t_failLocks > 0) {
        --t_failLocks;
        return EINVAL;
    }
    LockFn real = g_realLock.load(std::memory_order_relaxed);
    if (!real) {
        real = reinterpret_cast<LockFn>(::dlsym(RTLD_NEXT, "pthread_mutex_lock"));
        g_realLock.store(real, std::memory_order_relaxed);
    }
    return real(m);
}

using namespace korvalin;

TEST(LockFault, SyncStateRefusesToWorkWithoutItsLock)
{
    SyncState st(0);
    {
        korvalin::test::LogCapture out;
        t_failLocks = 1;
        // State 5 never comes: waiting unlocked would spin or hang; it must refuse.
        EXPECT_FALSE(st.WaitUntilState(5, 100));
        EXPECT_NE(out.Text().find("mutex error SyncState::WaitUntilState"), std::string::npos);
    }

    t_failLocks = 1;
    EXPECT_THROW(st.SetState(4), std::system_error);
    EXPECT_EQ(st.GetState(), 0); // the write did not happen unlocked
    t_failLocks = 1;
    EXPECT_THROW(st.GetState(), std::system_error);
    t_failLocks = 0;
    st.SetState(4);
    EXPECT_TRUE(st.IsState(4));
}
