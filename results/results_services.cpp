#include "results/results_services.h"

#include "results/dp.h"
#include "storage/task_upcalls.h"

namespace korvalin {

void InstallResultsServices()
{
    SetDataMgr(&DataMgr::Instance());
}

void RemoveResultsServices()
{
    if (GetDataMgrInstance() == &DataMgr::Instance())
        SetDataMgr(nullptr);
}

} // namespace korvalin
