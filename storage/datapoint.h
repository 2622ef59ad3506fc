#ifndef KORVALIN_STORAGE_DATAPOINT_H
#define KORVALIN_STORAGE_DATAPOINT_H

// A datapoint: one measurable combination of electrodes, as a rule a current
// dipole (A, B) and a potential dipole (M, N). The protocol (measurement
// control) creates and owns the datapoints, keeps them in a map keyed by
// their key text and links each with the channel set-ups of the measures
// that measure it. Everything here takes the task as context: positions are
// the task grid's (electrode grid position plus the current station's
// offset), electrodes are the task's spread's.

#include <map>
#include <string>
#include <vector>

#include <wx/string.h>

#include "core/points.h"

namespace korvalin {

class IElectrode;
class Task;
class Datapoint;

// Role of an electrode in a dipole.
enum DipoleUsage {
    USAGE_NONE = 0,
    USAGE_A = 1,
    USAGE_B = 2,
    USAGE_M = 3,
    USAGE_N = 4,
};

// Receiver channel marks of a dipole that is not on a numbered channel.
enum DipoleChannelMark {
    CHANNEL_MARK_STAR = -4,
    CHANNEL_MARK_PLUS = -3,
};

// What the datapoints need of a spread's electrode besides its position. The
// spread's electrodes implement it beside IElectrode; an electrode without
// it can serve in every role and has no name.
class IElectrodeRoles {
public:
    virtual ~IElectrodeRoles() = default;
    // Whether the electrode may be used as A, B, M or N.
    virtual bool CanServeAs(int usage) const = 0;
    // Adds delta to the electrode's current (A/B) or potential (M/N) use count.
    virtual void AddUse(bool currentUse, int delta) = 0;
    virtual wxString GetName() const = 0;
};

struct Dipole {
    int firstElectrodeId = -1;
    int firstUsage = USAGE_NONE;
    int secondElectrodeId = -1;
    int secondUsage = USAGE_NONE;
    int channel = 0;
    WorldPoint position;  // a potential dipole holds its datapoint's focus point
    wxString name;
    int rangeId = 0;
    bool rangeIdSet = false;
    int mode = 0;
    double modeValue = 0.0;

    bool IsCurrent() const;
    bool IsPotential() const;
    // Both electrodes are in the task's spread and each can serve in its role.
    bool ElectrodesOk(Task* task) const;
    // Adds delta to the use count of both electrodes (A/B for a current
    // dipole, M/N for a potential one).
    void ElectrodeUsage(Task* task, int delta) const;
    // The task's electrode of the first or second end, or null.
    static IElectrode* GetElectrode(const Dipole& dipole, Task* task, bool first);
    // Location texts of both ends, the channel of a potential dipole and
    // "@range" when a range is set. Empty without a task.
    wxString GetKey(Task* task) const;
};

// One dipole placed on a receiver channel by a measure of the protocol.
struct ChannelSetup {
    Dipole dipole;
    int priority = 0;
    Datapoint* datapoint = nullptr;
    bool skip = false;  // set: this set-up is not measured
};

class Datapoint {
public:
    Datapoint() = default;
    explicit Datapoint(std::vector<Dipole> dipoles) : m_dipoles(std::move(dipoles)) {}

    std::vector<Dipole>& GetDipoles() { return m_dipoles; }
    const std::vector<Dipole>& GetDipoles() const { return m_dipoles; }
    std::vector<ChannelSetup*>& GetLinks() { return m_links; }
    int GetID() const { return m_id; }
    void SetID(int id) { m_id = id; }
    int GetReady() const { return m_ready; }
    bool IsEnabled() const { return m_enabled; }
    void SetEnabled(bool enabled) { m_enabled = enabled; }
    double GetGeometricFactor() const { return m_geometricFactor; }
    void SetGeometricFactor(double k) { m_geometricFactor = k; }

    // A from the first current dipole, B from its second end, M and N from
    // the first potential dipole, in task-grid units. Points whose electrode
    // is missing, and all points without a task or station, stay as passed.
    void GetABMN(Task* task, GridPoint& a, GridPoint& b, GridPoint& m, GridPoint& n) const;
    // The mode of the first potential dipole with one (0 when none).
    int GetMode() const;
    // The mode value of the first potential dipole with a mode; without one
    // that of the last potential dipole; 0 without potential dipoles.
    double GetModeValue() const;
    bool IsModeInProtocol(Task* task) const;
    bool IsMeasurable(Task* task) const;
    void SetReady(int value) { m_ready = value; }
    void SetReady(Task*, int value) { m_ready = value; }
    // Sets Ready and gives back the electrode use of every linked set-up
    // that is measured.
    void SetReadyAndRelease(Task* task, int value);
    // Clears Ready and counts the electrodes of every skipped set-up used.
    void MarkElectrodesUsed(Task* task);
    // Into every linked set-up's dipole and the first potential dipole.
    void SetFocusPoint(Task* task, const WorldPoint& focus);
    // The first potential dipole's position; the origin without one.
    WorldPoint GetFocusPoint(Task* task) const;
    // The keys of the dipoles joined (a datapoint's key text, wide).
    static wxString GetDipolesText(const std::vector<Dipole>& dipoles, Task* task);
    // The key text as the datapoint tables and the protocol's map hold it.
    std::string GetKey(Task* task) const;
    // The names of the dipoles joined.
    wxString GetNote() const;
    // One-line debug description; GetDescription prints it on standard output.
    wxString GetDescriptionText(Task* task) const;
    void GetDescription(Task* task) const;

private:
    std::vector<Dipole> m_dipoles;
    int m_ready = 0;
    bool m_enabled = true;
    int m_id = 0;
    double m_geometricFactor = 0.0;
    std::vector<ChannelSetup*> m_links;  // not owned
};

// The side of a protocol (measurement control) that the datapoint tables
// use; the protocol implements it beside IProtocol.
class IDatapointProtocol {
public:
    // Keyed by the datapoint key text; a key may map to no datapoint.
    using DatapointMap = std::map<std::string, Datapoint*>;

    virtual ~IDatapointProtocol() = default;
    virtual DatapointMap& GetDatapointMap() = 0;
    // The modes the protocol admits; empty admits every mode.
    virtual const std::vector<int>& GetModes() const = 0;
    // Creates the datapoints again from the protocol's measures.
    virtual void RebuildDatapoints(Task& task) = 0;

    bool HasMode(int mode) const;
};

} // namespace korvalin

#endif
