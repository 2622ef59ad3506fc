/*
 * Holds the one Instrument and moves it from project to task to station, dropping and reloading
 * what depends on the old choice. SetProject builds the project's active task, SetTask prepares
 * that task's station, spread, protocol and results, and SetStation repeats the station part when
 * the station changes. CanStartMeasure goes through the start conditions and stops at the first
 * refusal. Measurement control and progress dialogs are reached through seams that may be empty,
 * and their steps are then skipped. In the other direction, CreateInstance installs g_taskCalls,
 * through which task storage asks for the project, the spread and the lock.
 */
#include "devices/instrument.h"

#include "acqbase/acqsettings.h"
#include "core/build_info.h"
#include "core/config.h"
#include "core/config_keys.h"
#include "core/exception.h"
#include "core/str_ids.h"
#include "core/str_mgr.h"
#include "devices/instrument_lock.h"
#include "devices/phase_objects.h"
#include "storage/database.h"
#include "core/points.h"
#include "storage/project.h"
#include "storage/removable.h"
#include "storage/task.h"
#include "storage/task_upcalls.h"

#include <wx/debug.h>
#include <wx/ffile.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/thread.h>

#include <sys/statvfs.h>

#include <atomic>
#include <cfloat>
#include <cstdio>
#include <mutex>

#define wxLOG_COMPONENT "devices/instrument"

namespace korvalin {

using namespace strid;

namespace {

// Both factors are widened to 64 bits before the multiplication, so a large card does not overflow
// where the statvfs fields are narrower. For example, 51200 available blocks of 4096 bytes give
// 209715200, which is exactly the minimum CanStartMeasure accepts.
bool StatvfsFreeSpace(const wxString& path, std::int64_t* freeBytes)
{
    struct statvfs st {};
    if (::statvfs(path.fn_str(), &st) != 0)
        return false;
    *freeBytes = static_cast<std::int64_t>(st.f_bavail) * static_cast<std::int64_t>(st.f_frsize);
    return true;
}

// Guards g_serialNumber on its own, because the static serial number functions may be called
// without the instrument lock.
std::mutex g_serialMutex;
// Empty means not read yet, so a failed read is tried again at the next call.
wxString g_serialNumber;

// How the task storage reaches the instrument: its project, its lock, the
// active spread and the instrument's texts.
class TaskCallsOfInstrument : public TaskInstrumentCalls {
public:
    Project* GetActiveProject() override
    {
        Instrument* i = Instrument::Instance();
        return i ? i->GetProject() : nullptr;
    }
    // The check does its work in the constructor and takes no lock. Passing on the caller's file
    // and line makes the log name the place that asked, not this one.
    void CheckLock(const char* file, int line) override { LockedInstrument check(file, line); }
    ISpread* GetCurrentSpread() override
    {
        Instrument* i = Instrument::Instance();
        return i ? i->GetSpread() : nullptr;
    }
    wxString GetSerialNumber() override { return Instrument::GetSerialNumber(); }
    wxString GetSoftwareVersion() override
    {
        Instrument* i = Instrument::Instance();
        return i ? i->GetSoftwareVersion(false) : wxString();
    }
    // The transmitter's texts, the GPS fix and the meters come with those
    // devices; until then sessions and measures get empty texts and readings.
    void ReadTransmitterTexts(wxString* product, wxString* software) override
    {
        if (product)
            product->clear();
        if (software)
            software->clear();
    }
    GpsFix GetGpsFix() override { return GpsFix(); }
    // The output is left unwritten, so a caller must look at the result before using the value.
    bool GetMeterValue(int, double*) override { return false; }
};

// The seam stores just this object's address. DeleteInstance compares against it to see whether
// the installed calls are still these.
TaskCallsOfInstrument g_taskCalls;

} // namespace

bool QueryFreeSpace(const wxString& path, std::int64_t* freeBytes)
{
    // The seam is read once into a local, so the pointer that is tested is also the one that is
    // called, even if another thread replaces it in between.
    const FreeSpaceQuery query = g_freeSpaceQuerySeam.Get();
    return (query ? query : &StatvfsFreeSpace)(path, freeBytes);
}

Instrument* Instrument::s_instance = nullptr;

// A second call asserts and returns the existing instance, whose project and task stay as they
// are.
Instrument* Instrument::CreateInstance()
{
    wxASSERT_MSG(s_instance == nullptr, "s_instance == __null");
    if (!s_instance) {
        s_instance = new Instrument();
        g_taskInstrumentCallsSeam.Set(&g_taskCalls);
    }
    return s_instance;
}

Instrument* Instrument::Instance()
{
    wxASSERT_MSG(s_instance != nullptr, "s_instance != __null");
    return s_instance;
}

Instrument& Instrument::Get()
{
    if (!s_instance)
        throw SoftwareException(__FILE__, __LINE__, 0, "no Instrument instance");
    return *s_instance;
}

// s_instance still points to the object while its destructor runs and is cleared afterwards. The
// task calls are removed only when they are still g_taskCalls, so calls that somebody else
// installed meanwhile survive.
void Instrument::DeleteInstance()
{
    if (!s_instance)
        return;
    wxLogDebug("===== DELETE INSTRUMENT ====");
    Instrument* i = s_instance;
    delete i;
    s_instance = nullptr;
    if (GetTaskInstrumentCalls() == &g_taskCalls)
        g_taskInstrumentCallsSeam.Set(nullptr);
}

// The task holds a pointer to its project, so it must be destroyed while the project still exists.
Instrument::~Instrument()
{
    m_acqSettings.reset();
    m_pTask.reset();
    m_pProject.reset();
}

Database* Instrument::ActiveTaskDatabase(int* taskId)
{
    *taskId = -1;
    // Find is used below instead of Instance because a missing instrument is an ordinary answer
    // here and must not assert. The id stays -1 on each path that returns null.
    InstrumentLocker lock(__FILE__, __LINE__);
    Instrument* in = Find();
    Task* task = in ? in->m_pTask.get() : nullptr;
    Project* project = task ? in->m_pProject.get() : nullptr;
    if (!project)
        return nullptr;
    *taskId = task->GetID();
    return &project->GetDB();
}

Project* Instrument::GetProject()
{
    wxASSERT_MSG(m_pProject != nullptr, "m_pProject");
    return m_pProject.get();
}

Project& Instrument::RequireProject()
{
    if (!m_pProject)
        throw SoftwareException(__FILE__, __LINE__, 0, "no active project");
    return *m_pProject;
}

ISpread* Instrument::GetSpread() { return m_pTask ? m_pTask->GetSpread() : nullptr; }

IStation* Instrument::GetStation() { return m_pTask ? m_pTask->GetStation() : nullptr; }

// A station object alone is not enough: an id of 0 or less counts as no station.
bool Instrument::HasStation()
{
    IStation* s = m_pTask ? m_pTask->GetStation() : nullptr;
    return s && s->GetId() > 0;
}

void Instrument::SetProject(Project* project)
{
    wxASSERT_MSG(project != nullptr, "m_pProject");
    if (!project)
        return;
    // The task refers to its project: it goes before the project does.
    m_pTask.reset();
    // The settings were loaded for the old task's id. Dropping them makes GetAcqSettings load them
    // afresh for the new one.
    DeleteAcqSettings();
    // Resetting a unique_ptr to the pointer it already holds would delete the object and keep a
    // dangling pointer, so handing in the current project again must skip this. The task is
    // rebuilt in either case.
    if (m_pProject.get() != project)
        m_pProject.reset(project);
    wxLogDebug("######## Instrument::SetProject %s\n", project->GetDisplayName());
    const int taskId = project->GetActiveTaskID();
    if (taskId == -1) {
        DeleteAcqSettings();
        return;
    }
    SetTask(new Task(project, taskId));
}

// Runs in a fixed order: settings dropped, ownership taken, station chosen or created, protocol
// parsed, user selection applied, protocol synchronised, results loaded. Later steps rely on
// earlier ones; the synchronisation, for instance, needs both a station and an initialised
// protocol.
void Instrument::SetTask(Task* t)
{
    wxASSERT_MSG(t != nullptr, "t");
    if (!t)
        return;
    DeleteAcqSettings();
    if (m_pTask.get() != t)
        m_pTask.reset(t);
    wxLogDebug("######## Instrument::SetTask %s", t->GetName());
    t->Dump();

    InstrumentMeasureCalls* calls = GetInstrumentMeasureCalls();
    // Dialogs belong to the main thread. On another thread progress stays null and the same
    // loading runs without any display.
    InstrumentProgressCalls* progress = wxThread::IsMain() ? GetInstrumentProgressCalls() : nullptr;
    std::unique_ptr<InstrumentProgressCalls::Dialog> dialog;
    if (progress) {
        dialog = progress->CreateProgressDialog(GetStr(LOAD_TASK), GetStr(LOADING), 100);
        if (dialog) {
            dialog->Pulse(GetStr(READ_PROTOCOL_AND_SPREAD_FILES));
            dialog->Fit();
        }
    }
    // Resetting the pointer makes a second call do nothing, so both exits of the method can use
    // it.
    auto closeDialog = [&dialog] {
        if (!dialog)
            return;
        dialog->Pulse(GetStr(LOAD_COLLECTED_DATA));
        dialog->Fit();
        dialog->Destroy();
        dialog.reset();
    };

    wxLogDebug("Read protocol and spread file");
    IProtocol* protocol = t->GetProtocol();
    wxASSERT_MSG(protocol != nullptr, "pProtocol");

    t->UpdateStation(t->GetLastStationID(true));
    ISpread* spread = t->GetSpread();
    // A task without a station gets one at grid point (0, 0, 0), unless its spread has roll-along
    // positions. Without measurement control that question cannot be asked, and the station is
    // inserted as well. If the insert returns no positive id, the station block further down is
    // skipped.
    if (!HasStation() && !(spread && calls && calls->SpreadHasPositions(*spread)) && m_pProject) {
        const int id = m_pProject->InsertStation(t->GetID(), 0, GridPoint(0, 0, 0));
        if (id > 0)
            t->UpdateStation(id);
    }

    if (protocol && calls)
        calls->InitProtocol(*protocol);

    if (spread && t->HasUserSelection()) {
        if (UserSelection* selection = t->GetUserSelection()) {
            wxLogDebug("Apply user selection");
            if (calls)
                calls->ApplyUserSelection(*selection, *spread);
        }
    }

    if (HasStation()) {
        if (spread) {
            if (calls)
                calls->ResetSpreadStatus(*spread, true);
            spread->SetBase(t->GetStation());
        }
        t->UpdateFactors();
        if (!protocol) {
            closeDialog();
            return;
        }
        if (calls) {
            std::unique_ptr<InstrumentProgressCalls::Dialog> sync;
            if (progress) {
                sync = progress->CreateProgressDialog(GetStr(PROGRESS_SYNCHRONIZE_TASK),
                                                      GetStr(PROGRESS_UPDATE_DATA_POINTS), 100);
                // It is published before the synchronisation starts, because that step reports to
                // the global dialog and receives no pointer to this one.
                if (sync)
                    sync->MakeGlobal();
            }
            calls->SyncronizeProtocolWithTask(*protocol, *t);
            if (sync)
                sync->Destroy();
        }
    }
    closeDialog();

    {
        // Resets the stored display limits, so those of the previous task do not carry over. The
        // scope ends before LoadResults, which therefore runs without the configuration lock.
        ConfigLock lock;
        WriteConfigDouble(lock, keys::kUIPseudoRhoaMin.path, keys::kPseudoRhoaMinReset);
        WriteConfigDouble(lock, keys::kUIPseudoRhoaMax.path, keys::kPseudoRhoaMaxReset);
        FlushConfig(lock);
    }
    t->LoadResults();
}

void Instrument::SetStation(int stationId)
{
    LockedInstrument check(__FILE__, __LINE__);
    if (!m_pTask)
        return;
    m_pTask->UpdateStation(stationId);
    InstrumentMeasureCalls* calls = GetInstrumentMeasureCalls();
    // With a spread, its status and base are updated even when the new station is not valid, so no
    // old base remains. The protocol is synchronised only for a valid station.
    if (ISpread* spread = m_pTask->GetSpread()) {
        if (calls)
            calls->ResetSpreadStatus(*spread, true);
        spread->SetBase(m_pTask->GetStation());
        if (!HasStation())
            return;
        if (m_pTask->HasUserSelection())
            m_pTask->UpdateFactors();
    } else if (!HasStation()) {
        return;
    }
    if (IProtocol* protocol = m_pTask->GetProtocol())
        if (calls)
            calls->SyncronizeProtocolWithTask(*protocol, *m_pTask);
}

AcqSettings* Instrument::GetAcqSettings()
{
    if (!m_acqSettings)
        LoadAcqSettings();
    wxASSERT_MSG(m_acqSettings != nullptr, "m_acqSettings");
    return m_acqSettings.get();
}

// Existing settings are kept and the task's stored values are read into them with session -1.
// Without a task or project, a new object keeps what its constructor gave it.
void Instrument::LoadAcqSettings()
{
    if (!m_acqSettings)
        m_acqSettings = std::make_unique<AcqSettings>(true);
    if (m_pTask && m_pProject)
        m_acqSettings->LoadFromProjectDB(m_pProject.get(), m_pTask->GetID(), -1);
}

void Instrument::DeleteAcqSettings() { m_acqSettings.reset(); }

// Session -1 writes the system database and, with a task open, the project as well. Session 5
// writes the project alone, and without a task nothing is stored.
void Instrument::SaveAcqSettings(int sessionId)
{
    AcqSettings* s = GetAcqSettings();
    if (sessionId == -1)
        s->SaveToSystemDB();
    if (m_pTask && m_pProject)
        s->SaveToProjectDB(m_pProject.get(), m_pTask->GetID(), sessionId);
}

bool Instrument::UsesTransmitter() { return GetAcqSettings()->MeasureMode != 3; }

int Instrument::CanStartMeasure(bool requireDatapoints, int requiredMode)
{
    InstrumentMeasureCalls* calls = GetInstrumentMeasureCalls();
    if (calls && calls->IsMeasureRunning())
        return kStartMeasureRunning;
    {
        // Asked before the phase-objects lock is taken, because it may have to load the settings
        // from the project database.
        const bool checkTx = UsesTransmitter();
        POLocker lock(__FILE__, __LINE__);
        PhaseObjects* po = PhaseObjects::Instance();
        if (!po)
            return kStartNoSwitch;
        // Device codes are passed on unchanged, which is how results such as kStartNoReceiver
        // arise without a return statement of their own here.
        const int code = po->CheckDevices(checkTx);
        if (code != kDevicesOk)
            return code;
    }
    if (!m_pProject)
        return kStartNoProject;
    wxString damage;
    if (m_pProject->IsDamaged(&damage)) {
        // Its tasks cannot be read: the refusal below (no task) needs its reason.
        wxLogError("Measuring cannot start: %s", damage);
    }
    if (!m_pTask)
        return kStartNoTask;
    if (m_pTask->GetLastStationID(false) <= 0)
        return kStartNoStation;
    if (requiredMode != 0 && m_pTask->GetMeasuringMode() != requiredMode)
        return kStartWrongMeasuringMode;
    if (requireDatapoints && m_pTask->GetDatapointCount() == 0)
        return kStartNoDatapointsLeft;
    if (!m_pTask->HasProtocol(requireDatapoints))
        return kStartNoProtocol;
    std::int64_t freeBytes = 0;
    // A card that cannot be queried counts as having no free space, so the start is refused.
    if (!QueryFreeSpace(GetDataCardPath(), &freeBytes))
        freeBytes = 0;
    if (freeBytes < kMinFreeDataCardBytes)
        return kStartDiskSpaceLow;
    return kStartOk;
}

wxString CanStartMeasureText(int code)
{
    switch (code) {
    case kStartOk: return GetStr(strid::START_MEASURING_LABEL);
    case kStartMeasureRunning: return wxT("A measurement is running");
    case kStartNoSwitch: return wxT("No electrode switch");
    case kStartNoReceiver: return wxT("No receiver");
    case kStartNoReceiverChannels: return GetStr(strid::NO_RECEIVER_CHANNELS_AVAILABLE);
    case kStartNoTransmitter: return wxT("No transmitter");
    case kStartTransmitterNotReady: return GetStr(strid::SAFETY_SWITCH_STOP);
    case kStartNoProject: return wxT("No active project");
    case kStartNoTask: return GetStr(strid::ERROR_NO_TASK_LABEL);
    case kStartNoStation: return wxT("The task has no station");
    case kStartWrongMeasuringMode: return GetStr(strid::NOT_A_BOREHOLE_TASK);
    case kStartNoDatapointsLeft: return GetStr(strid::NO_DATA_POINTS_TO_MEASURE);
    case kStartNoProtocol: return wxT("The task has no protocol");
    case kStartDiskSpaceLow: return GetStr(strid::DISK_SPACE_LOW);
    default: return wxString::Format("Start check %d", code);
    }
}

// The mutex stays held while the configuration lock is taken, so the order is serial mutex first.
// A file holding "1234" and a line break is cached as "1234"; one with nothing but white space
// trims to empty and is read again next time.
wxString Instrument::GetSerialNumber()
{
    std::lock_guard<std::mutex> guard(g_serialMutex);
    if (g_serialNumber.empty()) {
        wxString fileName;
        {
            ConfigLock lock;
            fileName = ReadConfig(lock, keys::kInstrumentSerialNumberFileName);
        }
        if (wxFileName::FileExists(fileName)) {
            wxFFile f(fileName, "rb");
            wxString text;
            if (f.IsOpened() && f.ReadAll(&text, wxConvAuto()))
                g_serialNumber = text.Trim(true);
        }
    }
    return g_serialNumber;
}

void Instrument::ForgetSerialNumber()
{
    std::lock_guard<std::mutex> guard(g_serialMutex);
    g_serialNumber.clear();
}

wxString Instrument::GetSoftwareVersion(bool) { return wxString::FromUTF8(GetVersionString()); }

wxString Instrument::GetXmlDirectory()
{
    ConfigLock lock;
    return ReadConfig(lock, keys::kInstrumentXmlDirectory, DefaultXmlDirectory());
}

} // namespace korvalin
