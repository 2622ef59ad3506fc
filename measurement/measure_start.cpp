/*
 * Starts a measurement in two stages. StartMeasuringOnInstrument checks the instrument, writes the
 * session row and stores the acquisition settings under the instrument lock, then gives the ids
 * and settings to a hand-off. HandStartToMeasureMgr has the form of such a hand-off and turns them
 * into a request for MeasureMgr.
 */
#include "measurement/measure_start.h"

#include "acqbase/acqsettings.h"
#include "devices/instrument.h"
#include "devices/instrument_lock.h"
#include "measurement/measuremgr.h"
#include "storage/project.h"
#include "storage/task.h"

namespace korvalin {

MeasureStartResult StartMeasuringOnInstrument(const MeasureHandOff& handOff)
{
    MeasureStartResult r;
    // Declared outside the locked block because the settings are handed off after the lock is
    // released.
    std::unique_ptr<AcqSettings> settings;
    {
        InstrumentLocker lock(__FILE__, __LINE__);
        Instrument* ins = Instrument::Find();
        Project* project = ins ? ins->GetProject() : nullptr;
        if (!project) {
            r.code = MeasureStartResult::NoProject;
            return r;
        }
        // The same checks as every other start: devices, task, station,
        // datapoints, protocol and free space on the data card. Checked again
        // here, under the lock that the session row is written under.
        r.startCode = ins->CanStartMeasure(true, 0);
        if (r.startCode != kStartOk) {
            r.code = r.startCode == kStartNoProject ? MeasureStartResult::NoProject : MeasureStartResult::Refused;
            return r;
        }
        r.taskId = project->GetActiveTaskID();
        Task* task = ins->GetTask();
        r.stationId = task ? task->GetLastStationID(false) : -1;
        r.sessionId = project->InsertSession(r.taskId);
        settings = std::make_unique<AcqSettings>(true);
        // The order matters: without a valid session id the settings are neither loaded nor saved.
        if (r.sessionId < 0 || !settings->LoadFromSystemDB() ||
            !settings->SaveToProjectDB(project, r.taskId, r.sessionId)) {
            r.code = MeasureStartResult::Failed;
            return r;
        }
    }
    // Runs without the lock taken above. An empty or refusing hand-off gives Failed, though the
    // session row is already written.
    if (!handOff || !handOff(r.taskId, r.stationId, r.sessionId, std::move(settings)))
        r.code = MeasureStartResult::Failed;
    return r;
}

// The session id is not passed on, and the answer is true whatever becomes of the request.
bool HandStartToMeasureMgr(int taskId, int stationId, int /*sessionId*/, std::unique_ptr<AcqSettings> settings)
{
    auto* request = new MeasureSettingsRequest;
    request->SetTaskAndStation(taskId, stationId);
    if (settings)
        request->SetAcqSettings(*settings);
    MeasureMgr::StartMeasuring(request);
    return true;
}

} // namespace korvalin
