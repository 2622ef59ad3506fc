#ifndef KORVALIN_RESULTS_DATA_EXPORT_H
#define KORVALIN_RESULTS_DATA_EXPORT_H

// The export writers of a task's measured data. Each reads the project
// database, writes the file at path (replacing it) and returns an
// ExportResult: 0 written, 2 no usable data, 3 the file cannot be opened, 4 a
// database error, 5 (LAS only) not a borehole-log task, 6 any other error,
// a failed write included, 7 (Res2DInv only) electrodes that no 2D file can
// hold (a 3D grid: the message on standard error says so). Called on the user-interface thread under the
// instrument lock; they keep no state between calls.

#include <wx/string.h>

#include "results/export_common.h"

namespace korvalin {

class Project;

// Res2DInv general-array data (".dat").
int CreateRes2DInvFile(Project* project, int taskId, const wxString& path);
// Tab-separated report of everything stored about the task (".txt").
int CreateAmpFormatFile(Project* project, int taskId, const wxString& path);
// LAS 1.2 borehole log (".las"); only for borehole-log tasks.
int CreateLASFile(Project* project, int taskId, const wxString& path);
// Universal Sounding Format (".usf").
int CreateUSFFile(Project* project, int taskId, const wxString& path);

} // namespace korvalin

#endif
