#ifndef KORVALIN_MEASUREMENT_ACTIVE_TASK_H
#define KORVALIN_MEASUREMENT_ACTIVE_TASK_H

namespace korvalin {

class Task;

// The instrument's active task, null without an instrument or task. The
// caller holds the instrument lock while it uses the task.
Task* GetActiveTask();

} // namespace korvalin

#endif
