#ifndef KORVALIN_STORAGE_POSITION_H
#define KORVALIN_STORAGE_POSITION_H

// Places a measure is tied to that are not fixed electrode positions: the
// current position of a towed array or borehole probe, and the fluid level
// found in a borehole. Rows of the project table Positions, typed by
// PositionType. Callers hold the instrument lock and pass the project they
// obtained under it.

#include <map>
#include <vector>

#include "core/points.h"

namespace korvalin {

class Project;

enum PositionType {
    POSITION_TOWED = 6,        // its row id goes into new Measures rows
    POSITION_FLUID_LEVEL = 8,  // the level is the point's z
};

class Position {
public:
    Position() = default;
    explicit Position(const WorldPoint& p) : point(p) {}

    // Inserts a row for the project's active task; the new row id, -1 on error.
    static int WritePosition(Project* project, const WorldPoint& point, int type);
    // True when the row existed and was changed.
    static bool UpdatePosition(Project* project, const WorldPoint& point, int id);
    // Append the rows of (task, type) in the order the query returns them;
    // LoadAll skips an Id already in the container.
    static void LoadList(Project* project, int taskID, int type, std::vector<Position>& list);
    static void LoadAll(Project* project, int taskID, int type, std::map<int, Position>& container);
    // Newest row id of (task, type); 0 when there is none, -1 on error.
    static int GetLatestID(Project* project, int taskID, int type);
    static bool LoadByID(Project* project, int id, Position& out);
    // The active task's newest row of the type.
    static bool LoadLatestOfType(Project* project, int type, Position& out);

    // The active task's newest towed position into this record; without one
    // the record is reset (Id -1, towed, origin) and the result is false.
    bool LoadLatest(Project* project);

    int Id = -1;
    int PositionType = POSITION_TOWED;
    WorldPoint point;
};

using PositionContainer = std::map<int, Position>;

// The two positions a task works with.
class TaskPosition {
public:
    TaskPosition();

    // The towed position's row id, writing the row first when it has none
    // (and telling the result data manager). -1 when that write failed; the
    // next call tries again.
    int GetPositionID(Project* project);
    // False with *out = 0 while no level is stored; +infinity for a remote one.
    bool GetFluidLevel(double* out) const;
    // False, with nothing changed, when depth is within 2^-22 of the held level.
    bool SetFluidLevel(double depth);
    // Inserts the level once, then updates that row.
    void SaveFluidLevel(Project* project);
    // Takes the first stored level of the active task, if any.
    void LoadFluidLevel(Project* project);

    Position& GetTowed() { return m_towed; }
    const Position& GetFluidLevelPosition() const { return m_fluidLevel; }

private:
    Position m_towed;
    Position m_fluidLevel;
};

} // namespace korvalin

#endif
