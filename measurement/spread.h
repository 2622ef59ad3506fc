#ifndef KORVALIN_MEASUREMENT_SPREAD_H
#define KORVALIN_MEASUREMENT_SPREAD_H

// The root of a loaded spread file: its cables with their electrodes, the
// electrode index (entry i is the electrode with id i), the instrument
// potential terminals it uses (pole mode), and the roll-along and station
// positions with their exclude filters. Nothing in the system writes spread
// files; they are prepared outside and copied into the XML folder.

#include <string>
#include <vector>

#include <wx/filename.h>
#include <wx/string.h>

#include "hw/communication_bus.h"
#include "measurement/electrode.h"

namespace korvalin {

struct UserSelectEntry;

// Pole-mode codes: which potential terminals the spread uses (0..3) or how
// the optimizer reserves them (4..8).
enum PoleMode {
    POLE_NOPOL = 0,
    POLE_P1 = 1,
    POLE_P2 = 2,
    POLE_P1P2 = 3,
    POLE_P1_HALF = 4,
    POLE_P2_HALF = 5,
    POLE_P1P2_HALF = 6,
    POLE_P1_ALL = 7,
    POLE_P2_ALL = 8,
};

// The code of the first pole-mode name found anywhere in text; -1 for none.
int ParsePoleMode(const std::string& text, const char** name = nullptr);

struct SpreadPosition {
    bool isRollalong = true;  // false: a CreateStation position
    std::string name;
    GridPoint offset;
    std::vector<std::string> excludeFilters;
    int nextRollalong = 2;
};

struct ElectrodeTestSummary {
    int resultCount[5] = {};
    int excludeCount[4] = {};
    int forcedCount = 0;  // state 1 with result 1, 2 or 3

    void Clear() { *this = ElectrodeTestSummary(); }
};

class Spread : public SpreadItem, public ISpread {
public:
    // Electrode ids above this are not indexed: the index is a dense vector.
    static constexpr int kMaxElectrodeId = 65535;
    // Longer exclude expressions are refused (reported, nothing excluded).
    static constexpr size_t kMaxFilterLength = 256;

    Spread();
    ~Spread() override;

    // ISpread
    void LoadSpread(const wxString& fileName) override { LoadSpread(wxFileName(fileName)); }
    IElectrode* FindElectrode(const int& electrodeId) override;
    void SetSpreadPosition(int n) override { m_positionInUse = n; }
    void SetBase(IStation* station) override;
    void Dump() override;
    using SpreadItem::SetBase;

    // Reads the file unless it is the one already loaded. A load that fails
    // forgets the file, so that the same file can be tried again.
    void LoadSpread(const wxFileName& file);
    // True when the last LoadSpread read its file without an error.
    bool IsLoaded() const { return m_loaded; }
    const wxFileName& GetFile() const { return m_file; }

    void Clear() override;
    void HandleXMLValue(const XMLTag& tag, const std::string& text) override;
    void HandleXMLSubItem(const XMLTag& tag, const tinyxml2::XMLElement& element) override;
    void AddElectrode(Electrode* e);

    // The electrode for a dipole's reference: id 0 is the first indexed
    // remote electrode that is usable in the reference's role.
    Electrode* FindElectrode(const ElectrodeRef& ref);
    Electrode* GetElectrode(int id) const;
    size_t GetIndexSize() const { return m_electrodes.size(); }
    wxString GetLabel() override;
    int GetInstrumentPoles();
    bool IsPoleModeSet() const { return m_poleModeSet; }
    void GetExtent(GridPoint& min, GridPoint& max) const;
    SwitchAddress FindLastAddressOnSwitch(int kind) const;
    int CountCables() const;

    bool HasPositions() const { return !m_positions.empty(); }
    int GetPositionCount() const { return int(m_positions.size()); }
    GridPoint GetPosition(int n) const;
    wxString GetPositionName(int n) const;
    int GetNextRollalong(int n) const;
    int GetSpreadPosition() const { return m_positionInUse; }
    const std::vector<SpreadPosition>& GetPositions() const { return m_positions; }

    void ResetStatus(bool clearExclude) override;
    // Excludes every electrode, and every cable's electrodes, whose name the
    // extended regular expression matches anywhere. False, nothing changed,
    // when the expression is refused (too long, invalid or too costly).
    bool Filter(const wxString& expression);
    void ApplyAction(const UserSelectEntry& entry);

    void CountTestResults(ElectrodeTestSummary& s) const;
    bool HasTestFailures() const;
    int ApplyUnattendedExclusion();
    void ExcludeFailedElectrodes();

private:
    void ReadPosition(const tinyxml2::XMLElement& element, bool isRollalong);
    void SettlePositions();
    const SpreadPosition* PositionAt(int n) const;

    std::vector<Electrode*> m_electrodes;
    wxFileName m_file;
    bool m_loaded = false;
    bool m_poleModeSet = false;
    int m_poleMode = POLE_NOPOL;
    std::vector<SpreadPosition> m_positions;
    int m_positionInUse = -1;
};

// The item, then each child followed by the child's own children.
void GetSpreadItems(SpreadItem* item, std::vector<SpreadItem*>& out);

// Makes the spreads and stations that tasks own.
class MeasurementTaskObjects : public TaskObjectFactory {
public:
    ISpread* CreateSpread() override { return new Spread; }
    // An XMLProtocol bound to the file; Init reads it.
    IProtocol* CreateProtocol(const wxString& fileName) override;
    IStation* CreateStation() override { return new Station; }
};

// The highest address the spread of the instrument's active task uses on a
// switch kind, for the external bus guards; installed at start-up. Returns
// the lookup installed before.
const LastAddressLookup* InstallSpreadLastAddressLookup();

} // namespace korvalin

#endif
