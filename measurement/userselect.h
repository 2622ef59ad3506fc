#ifndef KORVALIN_MEASUREMENT_USERSELECT_H
#define KORVALIN_MEASUREMENT_USERSELECT_H

// A protocol's alternative spread layouts: each entry has a name and actions
// that move electrodes of the spread. The selection keeps a current entry
// that the operator steps through; the spread carries out the entry's moves
// (Spread::ApplyAction).

#include <memory>
#include <vector>

#include <wx/object.h>
#include <wx/string.h>

#include "core/points.h"

namespace korvalin {

class Action : public wxObject {
public:
    Action() = default;
    ~Action() override = default;

private:
    wxDECLARE_DYNAMIC_CLASS(Action);
};

class MoveElectrodeAction : public Action {
public:
    MoveElectrodeAction() = default;
    MoveElectrodeAction(int electrodeId, const WorldPoint& to) : electrode(electrodeId), position(to) {}

    int electrode = -1;   // the spread's electrode id
    WorldPoint position;  // where it goes, in the spread's grid units

private:
    wxDECLARE_DYNAMIC_CLASS(MoveElectrodeAction);
};

struct UserSelectEntry {
    wxString name;
    std::vector<std::unique_ptr<Action>> actions;
};

class UserSelection {
public:
    UserSelection() = default;
    UserSelection(const UserSelection&) = delete;
    UserSelection& operator=(const UserSelection&) = delete;
    UserSelection(UserSelection&&) = default;
    UserSelection& operator=(UserSelection&&) = default;

    // Takes ownership; entries keep the order added.
    UserSelectEntry* AddEntry(std::unique_ptr<UserSelectEntry> entry);

    bool IsEmpty() const { return m_entries.empty(); }
    size_t GetCount() const { return m_entries.size(); }
    UserSelectEntry* GetEntry(size_t i) const { return i < m_entries.size() ? m_entries[i].get() : nullptr; }

    void Rewind();
    // The current entry (the first when none was current); null when empty.
    UserSelectEntry* GetCurrent();
    // False, current unchanged, when entry is not one of this selection's.
    bool SetCurrent(const UserSelectEntry* entry);
    // One step forward for step >= 1, else one back; wraps at both ends.
    void Move(int step);
    // Message 41 to the screen with the current entry's position in the list
    // (0 = first), never a pointer.
    void PostCurrent();
    // Index of the current entry; -1 when none.
    int GetCurrentIndex() const { return m_current; }
    // Removes the entry at position (counting from 1); false for a position
    // outside the list. The current entry stays current when another one
    // goes; when the current one goes, the selection rewinds to the first.
    bool RemoveAt(size_t position);
    // Removes every entry; nothing is current afterwards.
    void RemoveAll();

private:
    std::vector<std::unique_ptr<UserSelectEntry>> m_entries;
    int m_current = -1;
};

} // namespace korvalin

#endif
