/*
 * Reaches the active task through the instrument and narrows its spread and protocol by
 * dynamic_cast, so an object of another type gives null just as a missing task does.
 */
#include "measurement/active_task.h"

#include "devices/instrument.h"
#include "measurement/protocol.h"
#include "measurement/spread.h"
#include "storage/task.h"

namespace korvalin {

Task* GetActiveTask()
{
    Instrument* instrument = Instrument::Find();
    return instrument ? instrument->GetTask() : nullptr;
}

Spread* GetActiveSpread()
{
    Task* task = GetActiveTask();
    return task ? dynamic_cast<Spread*>(task->GetSpread()) : nullptr;
}

Protocol* GetActiveProtocol()
{
    Task* task = GetActiveTask();
    return task ? dynamic_cast<Protocol*>(task->GetProtocol()) : nullptr;
}

} // namespace korvalin
