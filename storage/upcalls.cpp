/*
 * Keeps the measure manager and user interface pointers in two atomics. Each setter swaps in the
 * new pointer and returns the previous one, null at first, without deleting either.
 */
#include "storage/upcalls.h"

#include <atomic>

namespace korvalin {

namespace {
std::atomic<MeasureManagerCalls*> g_measureManager{nullptr};
std::atomic<UserInterfaceCalls*> g_userInterface{nullptr};
} // namespace

MeasureManagerCalls* SetMeasureManagerCalls(MeasureManagerCalls* m)
{
    return g_measureManager.exchange(m);
}

MeasureManagerCalls* GetMeasureManagerCalls()
{
    return g_measureManager.load();
}

UserInterfaceCalls* SetUserInterfaceCalls(UserInterfaceCalls* ui)
{
    return g_userInterface.exchange(ui);
}

UserInterfaceCalls* GetUserInterfaceCalls()
{
    return g_userInterface.load();
}

} // namespace korvalin
