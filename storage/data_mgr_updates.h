#ifndef KORVALIN_STORAGE_DATA_MGR_UPDATES_H
#define KORVALIN_STORAGE_DATA_MGR_UPDATES_H

// What the datapoint tables and the value writer tell the result views' data
// manager. The results layer's data manager implements this beside IDataMgr
// (storage/task_upcalls.h); without it, or without a data manager, nothing
// is told.

#include "core/points.h"

namespace korvalin {

struct DPV;

class IDataMgrUpdates {
public:
    virtual ~IDataMgrUpdates() = default;
    // Bracket a batch of additions; EndUpdate announces changed data.
    virtual void BeginUpdate() = 0;
    virtual void EndUpdate() = 0;
    // Adds or updates the datapoint with that id. Points in metres relative
    // to the grid origin.
    virtual void AddDatapoint(int id, const WorldPoint& a, const WorldPoint& b, const WorldPoint& m,
                              const WorldPoint& n, const WorldPoint& focus, bool ready, int mode,
                              double modeValue) = 0;
    // Adds a stored value to its loaded datapoint.
    virtual void AddDPV(const DPV& value) = 0;
    // Bracket ready marks; MarkReadyEnd announces changed data.
    virtual void MarkReadyBegin() = 0;
    virtual void MarkReady(int datapointId, int measureId, int ready) = 0;
    virtual void MarkReadyEnd() = 0;
};

// The installed data manager's update side, or null.
IDataMgrUpdates* GetDataMgrUpdates();

} // namespace korvalin

#endif
