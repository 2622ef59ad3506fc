#ifndef KORVALIN_STORAGE_TASK_UPCALLS_H
#define KORVALIN_STORAGE_TASK_UPCALLS_H

// What a task reaches of the higher layers: the spread, protocol and station
// objects it owns (measurement control), the result data manager (results)
// and the instrument (devices: its active project and lock, its transmitter,
// GPS and meters). The higher layers implement these interfaces and install
// them at start-up; until then a task has no spread, protocol or station,
// results are not told, and sessions and measures are written with empty
// instrument texts and zero readings.

#include "core/scoped_install.h"
#include <wx/string.h>

#include "core/points.h"

namespace korvalin {

class Project;
class Task;
class UserSelection;  // a protocol's operator-chosen electrode layouts

// One electrode of a spread.
class IElectrode {
public:
    virtual ~IElectrode() = default;
    // With local set the electrode's own grid position; otherwise that plus
    // its base's position, recursively.
    virtual GridPoint GetGridPoint(bool local) const = 0;
};

// A station of a task: where the spread stands (roll-along).
class IStation {
public:
    virtual ~IStation() = default;
    virtual int GetId() const = 0;                 // Stations row ID, -1 when none
    virtual GridPoint GetPosition() const = 0;     // offset in grid units
    virtual int GetSpreadPositionId() const = 0;   // -1 when none
    virtual void Set(int id, const GridPoint& position, int spreadPositionId) = 0;
    // Fills id, position and spread position id from the Stations row.
    virtual bool Load(Project& project, int stationId) = 0;
    virtual void Dump() = 0;
};

class ISpread {
public:
    virtual ~ISpread() = default;
    // Reads the spread file; a failure leaves the object usable, maybe empty.
    virtual void LoadSpread(const wxString& fileName) = 0;
    // The electrode with that id, or null.
    virtual IElectrode* FindElectrode(const int& electrodeId) = 0;
    // Which roll-along position is in use (-1 = none).
    virtual void SetSpreadPosition(int spreadPositionId) = 0;
    // Makes the station the base the spread's positions are relative to.
    virtual void SetBase(IStation* station) = 0;
    virtual void Dump() = 0;
};

class IProtocol {
public:
    virtual ~IProtocol() = default;
    virtual int GetDatapointCount() = 0;
    // The protocol's user-selection part, or null.
    virtual UserSelection* GetUserSelection() = 0;
    // Recounts the datapoints still to measure, marking electrodes used
    // again first when resetFirst is set.
    virtual void UpdateDatapointCount(Task& task, bool resetFirst) = 0;
    virtual void Dump(Task& task) = 0;
};

// Makes the objects a task owns; the task deletes them.
class TaskObjectFactory {
public:
    virtual ~TaskObjectFactory() = default;
    virtual ISpread* CreateSpread() = 0;
    // A protocol bound to the file; reading it is the protocol's own Init.
    virtual IProtocol* CreateProtocol(const wxString& fileName) = 0;
    virtual IStation* CreateStation() = 0;
};

// The result views' data manager.
class IDataMgr {
public:
    virtual ~IDataMgr() = default;
    virtual void AddMeasure(int measureId, int positionId) = 0;
    virtual void AddPosition(int id, const WorldPoint& point) = 0;
    // May throw; the task swallows it.
    virtual void Load(Project& project, Task& task, bool loadAll) = 0;
};

struct GpsFix {
    double latitude = 0;   // degrees
    double longitude = 0;  // degrees
    int quality = 0;       // 2 = 2D, 3 = 3D, 0 without fix
};

// Meters whose last values go with every measure.
enum TaskMeterId {
    METER_TEMPERATURE = 2,
    METER_LIGHT = 3,
    METER_EXTERNAL_SUPPLY = 4,
    METER_INTERNAL_SUPPLY = 5,
};

// The instrument as the task storage sees it. Called on the caller's thread.
class TaskInstrumentCalls {
public:
    virtual ~TaskInstrumentCalls() = default;
    // The instrument's project (not owned), or null. Callers hold the
    // instrument lock.
    virtual Project* GetActiveProject() = 0;
    // Traces a call made without the instrument lock, or while another
    // thread holds it, and returns.
    virtual void CheckLock(const char* file, int line) = 0;
    // The spread of the instrument's active task, or null.
    virtual ISpread* GetCurrentSpread() = 0;
    virtual wxString GetSerialNumber() = 0;
    virtual wxString GetSoftwareVersion() = 0;
    // The transmitter's product text (product/revision/serial) and software
    // version text, read under the phase-objects lock.
    virtual void ReadTransmitterTexts(wxString* product, wxString* software) = 0;
    virtual GpsFix GetGpsFix() = 0;
    // False when the meter is not registered.
    virtual bool GetMeterValue(int meterId, double* value) = 0;
};

// Installed at start-up (not owned); null: none.
inline Seam<TaskObjectFactory> g_taskObjectFactorySeam;
inline Seam<IDataMgr> g_dataMgrSeam;
inline Seam<TaskInstrumentCalls> g_taskInstrumentCallsSeam;
inline TaskObjectFactory* GetTaskObjectFactory() { return g_taskObjectFactorySeam.Get(); }
inline IDataMgr* GetDataMgrInstance() { return g_dataMgrSeam.Get(); }
inline TaskInstrumentCalls* GetTaskInstrumentCalls() { return g_taskInstrumentCallsSeam.Get(); }

// RAII installation for start-up and tests.
using ScopedTaskObjectFactory = ScopedInstall<g_taskObjectFactorySeam>;
using ScopedDataMgr = ScopedInstall<g_dataMgrSeam>;
using ScopedTaskInstrumentCalls = ScopedInstall<g_taskInstrumentCallsSeam>;

} // namespace korvalin

#endif
