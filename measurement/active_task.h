#ifndef KORVALIN_MEASUREMENT_ACTIVE_TASK_H
#define KORVALIN_MEASUREMENT_ACTIVE_TASK_H

namespace korvalin {

class Protocol;
class Spread;
class Task;

// The instrument's active task, null without an instrument or task. The
// caller holds the instrument lock while it uses the task.
Task* GetActiveTask();
// The active task's spread and protocol, null without them (same lock).
Spread* GetActiveSpread();
Protocol* GetActiveProtocol();

} // namespace korvalin

#endif
