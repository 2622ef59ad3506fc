/*
 * Holds three process-wide pointers, each in its own atomic, so swapping and reading need no lock.
 * A setter returns the pointer it replaced, which lets a caller put it back later; nothing here
 * deletes an installed object.
 */
#include "storage/task_upcalls.h"

#include <atomic>

namespace korvalin {

namespace {
std::atomic<TaskObjectFactory*> g_factory{nullptr};
std::atomic<IDataMgr*> g_dataMgr{nullptr};
std::atomic<TaskInstrumentCalls*> g_instrument{nullptr};
} // namespace

TaskObjectFactory* SetTaskObjectFactory(TaskObjectFactory* f)
{
    return g_factory.exchange(f);
}

TaskObjectFactory* GetTaskObjectFactory()
{
    return g_factory.load();
}

IDataMgr* SetDataMgr(IDataMgr* m)
{
    return g_dataMgr.exchange(m);
}

IDataMgr* GetDataMgrInstance()
{
    return g_dataMgr.load();
}

TaskInstrumentCalls* SetTaskInstrumentCalls(TaskInstrumentCalls* i)
{
    return g_instrument.exchange(i);
}

TaskInstrumentCalls* GetTaskInstrumentCalls()
{
    return g_instrument.load();
}

} // namespace korvalin
