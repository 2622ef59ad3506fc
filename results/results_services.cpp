/*
 * Points the storage's seam at the shared data manager, and on removal clears it only if that
 * manager is still installed.
 */
#include "results/results_services.h"

#include "results/dp.h"
#include "storage/task_upcalls.h"

namespace korvalin {

void InstallResultsServices()
{
    g_dataMgrSeam.Set(&DataMgr::Instance());
}

void RemoveResultsServices()
{
    if (GetDataMgrInstance() == &DataMgr::Instance())
        g_dataMgrSeam.Set(nullptr);
}

} // namespace korvalin
