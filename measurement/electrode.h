#ifndef KORVALIN_MEASUREMENT_ELECTRODE_H
#define KORVALIN_MEASUREMENT_ELECTRODE_H

// The spread tree: stations, cables and electrodes, filled from the spread
// file through XMLLoadable. Positions are grid points (electrode-grid units)
// relative to the item each one hangs from; a task turns them into metres.
//
// An item owns its children; its base pointer never owns. The tree belongs
// to the active task and is used under the instrument lock; it takes no lock
// of its own.

#include <string>
#include <vector>

#include <wx/string.h>

#include "core/points.h"
#include "hw/switch_records.h"
#include "storage/datapoint.h"
#include "measurement/xmltag.h"
#include "storage/task_upcalls.h"

namespace korvalin {

class Electrode;
class Project;
class Task;

// Roles of an electrode in a dipole: DipoleUsage of storage/datapoint.h
// (USAGE_A, USAGE_B current, USAGE_M, USAGE_N potential).

// Electrode-test results.
enum ElectrodeTestCode {
    TEST_NOT_TESTED = 0,
    TEST_FATAL = 1,
    TEST_FAILED = 2,  // no contact
    TEST_BAD = 3,
    TEST_OK = 4,
};

// Exclusion states.
enum ElectrodeExcludeState {
    EXCLUDE_NORMAL = 0,
    EXCLUDE_USE_DESPITE_TEST = 1,
    EXCLUDE_BY_USER = 2,     // the user, a cable option or an exclude filter
    EXCLUDE_TEST_FAILED = 3,
};

// An electrode of the spread in a role; id 0 names any remote electrode that
// can serve in that role.
struct ElectrodeRef {
    int id = -1;
    int usage = USAGE_NONE;
};

wxString ElectrodeTestResultText(int code);
wxString ElectrodeExcludeText(int state);

class SpreadItem : public XMLLoadable {
public:
    SpreadItem();
    SpreadItem(int id, const GridPoint& position);
    ~SpreadItem() override;
    SpreadItem(const SpreadItem&) = delete;
    SpreadItem& operator=(const SpreadItem&) = delete;

    void Clear() override;
    // Name, Id and X/Y/Z; a coordinate makes the position non-remote.
    void HandleXMLValue(const XMLTag& tag, const std::string& text) override;
    void Dump() override;

    virtual void ResetStatus(bool clearExclude);
    virtual void ResetUsage(bool clearExclude);
    virtual void ResetCounters();
    // With local the item's own position; otherwise the base's absolute
    // position plus this one (remote when either is).
    virtual GridPoint GetGridPoint(bool local) const;
    // One column of the electrode table.
    virtual wxString GetColumnData(int column, Task* task);
    virtual wxString GetLabel();

    // Takes ownership of item and makes this its base. Null is refused.
    void AddSpreadItem(SpreadItem* item);
    void SetBase(SpreadItem* base);
    SpreadItem* GetBase() const { return pBase; }
    // This item when it is item, else the first match depth first; null.
    SpreadItem* FindItem(const SpreadItem* item);

    GridPoint GetItemPosition() const { return m_position; }
    GridPoint GetLoadedPosition() const { return m_loadedPosition; }
    // The loaded position stays, so the move can be undone.
    void SetPosition(const GridPoint& p) { m_position = p; }
    void RestorePosition() { m_position = m_loadedPosition; }

    // SetExclude(state) on the direct electrode children.
    void SetElectrodesExclude(int state);
    // Direct electrode children with pending uses.
    int CountUsedElectrodes() const;
    Electrode* GetFirstElectrode();
    // "<x;y;z>" of the own position, "%g" each; the remote flag is not shown.
    wxString GetPositionText() const;

    int GetItemId() const { return m_id; }
    void SetItemId(int id) { m_id = id; }
    const wxString& GetName() const { return m_name; }
    void SetName(const wxString& name) { m_name = name; }
    const std::vector<SpreadItem*>& GetChildren() const { return m_children; }

protected:
    void DeleteChildren();

    SpreadItem* pBase = nullptr;
    GridPoint m_position;
    GridPoint m_loadedPosition;
    int m_id = -1;
    wxString m_name;
    std::vector<SpreadItem*> m_children;

private:
    wxDECLARE_DYNAMIC_CLASS(SpreadItem);
};

class Station : public SpreadItem, public IStation {
public:
    Station();

    // IStation
    int GetId() const override { return m_id; }
    GridPoint GetPosition() const override { return m_position; }
    int GetSpreadPositionId() const override { return m_spreadPositionId; }
    void Set(int id, const GridPoint& position, int spreadPositionId) override;
    bool Load(Project& project, int stationId) override { return Load(&project, stationId); }
    void Dump() override;

    // Reads the Stations row. The station's current id answers true without
    // touching the database; -1 answers false.
    bool Load(Project* project, int id);

    GridPoint GetGridPoint(bool local) const override;
    GridPoint GetSpreadOffset() const { return m_spreadOffset; }
    void SetSpreadOffset(const GridPoint& p) { m_spreadOffset = p; }

private:
    GridPoint m_spreadOffset;
    int m_spreadPositionId = -1;

    wxDECLARE_DYNAMIC_CLASS(Station);
};

class Cable : public SpreadItem {
public:
    Cable() = default;

    // Electrode children: made, filled and entered into the spread's index.
    void HandleXMLSubItem(const XMLTag& tag, const tinyxml2::XMLElement& element) override;
    void Dump() override;
    wxString GetColumnData(int column, Task* task) override;
    // The name while some electrode has pending uses, else empty.
    wxString GetLabel() override;

private:
    wxDECLARE_DYNAMIC_CLASS(Cable);
};

class Electrode : public SpreadItem, public IElectrode, public IElectrodeRoles {
public:
    // Made by class name for the spread file: id -1, remote until a
    // coordinate is read.
    Electrode();
    Electrode(int id, const GridPoint& position);

    void HandleXMLValue(const XMLTag& tag, const std::string& text) override;
    void Dump() override;
    void ResetStatus(bool clearExclude) override;
    void ResetUsage(bool clearExclude) override;
    void ResetCounters() override;
    wxString GetColumnData(int column, Task* task) override;
    GridPoint GetGridPoint(bool local) const override { return SpreadItem::GetGridPoint(local); }
    // What the datapoints ask of an electrode in a dipole.
    bool CanServeAs(int usage) const override { return IsOkAs(usage); }
    // A count never goes below 0: a release without its use is ignored.
    void AddUse(bool currentUse, int delta) override;
    wxString GetName() const override { return SpreadItem::GetName(); }

    void SetExclude(int state) { m_exclude = state; }
    int GetExclude() const { return m_exclude; }

    bool IsOnInstrument() const { return m_switchAddress.m_kind == SWITCH_KIND_INSTRUMENT; }
    bool IsOnInstrumentC1() const { return m_switchAddress.IsC1(); }
    bool IsOnInstrumentC2() const { return m_switchAddress.IsC2(); }
    bool IsOnInstrumentP1() const { return m_switchAddress.IsP1(); }
    bool IsOnInstrumentP2() const { return m_switchAddress.IsP2(); }

    // Whether the switch may connect the electrode in that role for a contact test.
    bool IsUsableAs(int role) const;
    // Whether the electrode may serve in a dipole in that role.
    bool IsOkAs(int usage) const;
    bool IsExcluded(bool ignoreTest) const;
    // A used current-capable electrode whose test has not settled it.
    bool NeedsTest() const;
    bool IsTestResolved() const;
    wxString GetUsageText(Task* task);
    // Appends the test result to ElectrodeTestData of the instrument's
    // project. The caller holds the instrument lock. False after an error.
    bool InsertElectrodeTestData(Task* task);

    // Same switch kind, switch address and name.
    bool operator==(const Electrode& o) const;

    const SwitchAddress& GetSwitchAddress() const { return m_switchAddress; }
    void SetSwitchAddress(const SwitchAddress& a) { m_switchAddress = a; }
    bool CanTransmit() const { return m_transmit; }
    bool CanReceive() const { return m_receive; }
    void SetTransmit(bool on) { m_transmit = on; }
    void SetReceive(bool on) { m_receive = on; }

    int GetTestResult() const { return m_testResult; }
    void SetTestResult(int r) { m_testResult = r; }
    double GetResistance() const { return m_resistance; }
    void SetResistance(double ohm) { m_resistance = ohm; }
    double GetCurrent() const { return m_current; }
    void SetCurrent(double a) { m_current = a; }
    int GetPositionId() const { return m_positionId; }
    void SetPositionId(int id) { m_positionId = id; }
    int GetTxStatus() const { return m_txStatus; }
    void SetTxStatus(int s) { m_txStatus = s; }
    unsigned GetUsageAB() const { return m_usageAB; }
    unsigned GetUsageMN() const { return m_usageMN; }
    void SetUsage(unsigned ab, unsigned mn)
    {
        m_usageAB = ab;
        m_usageMN = mn;
    }

private:
    wxString GetTestText() const;
    wxString GetUsageCountText() const;

    SwitchAddress m_switchAddress{SWITCH_KIND_BOARD, -1, -1, RELAY_STANDARD, 0, true};
    bool m_transmit = true;
    bool m_receive = true;
    int m_testResult = TEST_NOT_TESTED;
    int m_exclude = EXCLUDE_NORMAL;
    double m_resistance = 0;
    double m_current = 0;
    int m_positionId = -1;
    unsigned m_usageAB = 0;
    unsigned m_usageMN = 0;
    int m_txStatus = 0;

    wxDECLARE_DYNAMIC_CLASS(Electrode);
};

// Makes a spread item from a registered class name; null for names that are
// not spread items.
SpreadItem* CreateSpreadItem(const char* className);

} // namespace korvalin

#endif
