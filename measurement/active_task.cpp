#include "measurement/active_task.h"

#include "devices/instrument.h"

namespace korvalin {

Task* GetActiveTask()
{
    Instrument* instrument = Instrument::Find();
    return instrument ? instrument->GetTask() : nullptr;
}

} // namespace korvalin
