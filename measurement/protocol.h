#ifndef KORVALIN_MEASUREMENT_PROTOCOL_H
#define KORVALIN_MEASUREMENT_PROTOCOL_H

// The interface through which the measure manager, the sequencer and the
// task drive a protocol without knowing where it came from: the modes the
// run measures, the array code, the acquisition settings copied into every
// assignment, and the user selection read with it. XMLProtocol is the one
// the system uses; OneMeasureProtocol describes a single measurement run
// once. A protocol has no lock: callers hold the instrument lock.

#include <memory>
#include <vector>

#include "acqbase/acqsettings.h"
#include "core/points.h"
#include "measurement/userselect.h"
#include "storage/datapoint.h"
#include "storage/task_upcalls.h"

namespace korvalin {

class ChannelAssignment;
class Spread;

class Protocol : public CoordinateSystem, public IProtocol, public IDatapointProtocol {
public:
    Protocol() = default;
    ~Protocol() override = default;
    Protocol(const Protocol&) = delete;
    Protocol& operator=(const Protocol&) = delete;

    virtual bool Init() { return false; }
    virtual void SetModes(const std::vector<int>& modes) { m_modes = modes; }
    virtual bool IsValid(Spread*) { return true; }
    virtual int UpdateElectrodeAndDatapointStatus(Task*) { return 0; }
    virtual void Restart() {}
    virtual bool SyncronizeWithCurrentTask(Task*) { return false; }
    // Fills ca with the next work; false when nothing is left. The base
    // never ends: it only resets the assignment.
    virtual bool GetNextChannelAssignments(ChannelAssignment& ca);
    virtual int GetTotalDatapoints() { return 0; }
    virtual int GetRemainingDatapoints() { return 0; }
    virtual void Dump(Task* task);

    void SetAcqSettings(const AcqSettings& settings) { m_acqSettings = settings; }
    const AcqSettings& GetAcqSettings() const { return m_acqSettings; }
    int GetArrayCode() const { return m_arrayCode; }
    void SetArrayCode(int code) { m_arrayCode = code; }
    // Written together; nothing reads them.
    void SetReserved(int a, int b)
    {
        m_reserved[0] = a;
        m_reserved[1] = b;
    }

    // IProtocol
    int GetDatapointCount() override { return GetRemainingDatapoints(); }
    UserSelection* GetUserSelection() override { return m_userSelection.get(); }
    void UpdateDatapointCount(Task&, bool) override {}
    void Dump(Task& task) override { Dump(&task); }

    // IDatapointProtocol
    DatapointMap& GetDatapointMap() override { return m_noDatapoints; }
    const std::vector<int>& GetModes() const override { return m_modes; }
    void RebuildDatapoints(Task&) override {}

protected:
    void SetUserSelection(std::unique_ptr<UserSelection> selection) { m_userSelection = std::move(selection); }

    std::vector<int> m_modes;
    int m_reserved[2] = {0, 0};
    int m_arrayCode = -1;
    AcqSettings m_acqSettings;
    std::unique_ptr<UserSelection> m_userSelection;

private:
    DatapointMap m_noDatapoints;
};

// One measurement, repeated once, without optimisation.
class OneMeasureProtocol : public Protocol {
public:
    bool Init() override { return true; }
    bool SyncronizeWithCurrentTask(Task*) override { return Init(); }
    // Fills ca (mode 2, one repetition) and still answers false.
    bool GetNextChannelAssignments(ChannelAssignment& ca) override;
    int GetTotalDatapoints() override { return 1; }
    int GetRemainingDatapoints() override { return 1; }
};

} // namespace korvalin

#endif
