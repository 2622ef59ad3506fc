#ifndef KORVALIN_STORAGE_DATASET_H
#define KORVALIN_STORAGE_DATASET_H

// A named set of (measure, datapoint) pairs of a project (tables Datasets and
// DatasetItems). Deleting a dataset clears the Ready flag of its datapoints
// and of their DP_MEASURE rows, undeleting sets it again; result views and
// exports count only ready rows. No operation removes Datasets or
// DatasetItems rows, so a delete can always be undone.
//
// A Dataset is a short-lived object made for one operation. Each operation
// works on the database of the project it is given; SQL errors are printed
// and give the failure value.

#include <wx/string.h>

namespace korvalin {

class Project;

class Dataset {
public:
    explicit Dataset(int id = -1) : m_id(id) {}

    // Binds this object to the stored dataset id and reads its name.
    // False when there is no such row.
    bool Load(Project* const& project, int id);
    // Stores a new dataset with the current name (ExcludeSet 1). True when
    // it now has an id.
    bool CreateNew(Project* const& project);
    // Renames the stored dataset; true when its row changed.
    bool SetName(Project* const& project, const wxString& name);
    bool IsStored() const { return m_id != -1; }

    // Sets (ready) or clears the Ready flags of the dataset's datapoints and
    // of its exact (datapoint, measure) pairs, and logs the operation when a
    // datapoint changed. True when a DP_MEASURE row changed.
    bool SetReady(Project* const& project, bool ready);
    bool Delete(Project* const& project) { return SetReady(project, false); }
    bool Undelete(Project* const& project) { return SetReady(project, true); }

    // Stores a new dataset of every (measure, datapoint) pair of the task
    // whose measure id is greater than measureId, named
    // "Measurement M<first>,...,M<last> n=<count>". Returns the number of
    // pairs added.
    int CreateFromMeasuresAfter(Project* const& project, int taskId, int measureId);
    // Not available: logs "Not Yet Implemented" and returns false.
    bool CreateFromOtherSets(Project* const& project);

    const wxString& GetName() const { return m_name; }
    int GetId() const { return m_id; }

private:
    wxString m_name;
    int m_id;
};

} // namespace korvalin

#endif
