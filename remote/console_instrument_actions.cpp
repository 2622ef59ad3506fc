/*
 * Carries out the console's commands on the running instrument and returns plain result records
 * instead of handing out locked objects. Commands that touch the instrument hold the instrument
 * lock for short stretches; the storage work of a new task or station runs on a copied project,
 * and results are checked step by step so that a refusal comes before anything is written. Value
 * queries use a separate project connection, opened on first need and kept until the console ends.
 * Starting, stopping and shutdown pass through the hooks, and extender commands hold the
 * phase-objects lock while they use the bus.
 */
#include "remote/console_instrument_actions.h"

#include "acqbase/acqsettings.h"
#include "core/config.h"
#include "core/config_keys.h"
#include "core/exception.h"
#include "core/message.h"
#include "core/ui_msg_server.h"
#include "devices/gps.h"
#include "devices/instrument.h"
#include "devices/instrument_lock.h"
#include "devices/phase_objects.h"
#include "hw/communication_bus.h"
#include "hw/rs485bus.h"
#include "measurement/measure_start.h"
#include "measurement/measuremgr.h"
#include "measurement/spread.h"
#include "measurement/xml_protocol.h"
#include "storage/dpv.h"
#include "storage/log.h"
#include "storage/project.h"
#include "storage/task.h"

#include <wx/log.h>

#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace korvalin {

namespace {

constexpr int kLogSourceConsole = 3;

// Strings cross between wxWidgets and the console as UTF-8. Wide goes through c_str(), so text
// after an embedded NUL is lost, and FromUTF8 yields an empty string for bytes that are not valid
// UTF-8.
std::string Narrow(const wxString& s) { return s.utf8_string(); }
wxString Wide(const std::string& s) { return wxString::FromUTF8(s.c_str()); }

// A copy of the instrument's active project (its own connection), null when
// there is none. The instrument lock is held only for the copy, so that the
// storage calls that take it themselves can follow.
std::unique_ptr<Project> CopyOfInstrumentProject(int* activeTaskId = nullptr)
{
    InstrumentLocker lock(__FILE__, __LINE__);
    Instrument* ins = Instrument::Find();
    Project* p = ins ? ins->GetProject() : nullptr;
    if (!p)
        return nullptr;
    auto copy = std::make_unique<Project>(*p);
    // Read under the same lock as the copy, so that the id and the copied project belong together.
    // Without a project the caller's variable is left as it was.
    if (activeTaskId)
        *activeTaskId = p->GetActiveTaskID();
    return copy;
}

// Reads the columns by position, so the SELECT lists of RecentValues and LatestValues must keep
// exactly this order. With withMeasure the row has nine columns, MeasureID first and Status last;
// without it seven, and both fields keep their defaults.
void ReadRow(wxSQLite3ResultSet& rs, ConsoleValueRow& row, bool withMeasure)
{
    // The running index absorbs the optional first column: Channel is column 1 with withMeasure
    // and column 0 without, and Status, when present, is column 8.
    int c = 0;
    if (withMeasure)
        row.measureId = rs.GetInt(c++);
    row.channel = rs.GetInt(c++);
    row.sequence = rs.GetInt(c++);
    row.adValue = rs.GetDouble(c++);
    row.range = rs.GetInt(c++);
    row.value = rs.GetDouble(c++);
    row.dataType = rs.GetInt(c++);
    row.deviation = rs.GetDouble(c++);
    if (withMeasure)
        row.status = rs.GetInt(c++);
    row.typeName = Narrow(GetDatatypeName(row.dataType));
}

// Runs a query function on the project's database and turns whatever it throws into a result code,
// so that no exception leaves the value commands. fn is not called for a null project, which lets
// the lambdas use their captured project pointer unchecked.
template <class Fn>
ConsoleValuesResult QueryValues(Project* project, Fn&& fn)
{
    ConsoleValuesResult r;
    if (!project) {
        r.code = ConsoleValuesResult::NoProject;
        return r;
    }
    try {
        fn(project->GetDB(), r);
    } catch (const wxSQLite3Exception& e) {
        // Starting over with a fresh result throws away rows read before the failure; an error is
        // never delivered together with half a table.
        r = ConsoleValuesResult();
        r.code = ConsoleValuesResult::SqlError;
        r.sqlCode = e.GetErrorCode();
        r.message = Narrow(e.GetMessage());
        r.file = __FILE__;
        r.line = __LINE__;
    } catch (const std::exception& e) {
        r = ConsoleValuesResult();
        r.code = ConsoleValuesResult::OtherError;
        r.message = e.what();
        r.file = __FILE__;
        r.line = __LINE__;
    } catch (...) {
        // Last resort for objects not derived from std::exception. There is no text to take from
        // them, hence the fixed message.
        r = ConsoleValuesResult();
        r.code = ConsoleValuesResult::OtherError;
        r.message = "exception";
        r.file = __FILE__;
        r.line = __LINE__;
    }
    return r;
}

} // namespace

InstrumentConsoleActions::InstrumentConsoleActions() = default;
InstrumentConsoleActions::InstrumentConsoleActions(Hooks hooks) : m_hooks(std::move(hooks)) {}
InstrumentConsoleActions::~InstrumentConsoleActions() = default;

// --- Measurement control ----------------------------------------------------------

bool InstrumentConsoleActions::GetUnattendedMode() { return MeasureMgr::s_unattendedMode.load(); }

// Only sets the flag shared through MeasureMgr; it neither starts nor stops a measurement itself.
void InstrumentConsoleActions::SetUnattendedMode(bool on) { MeasureMgr::s_unattendedMode = on; }

// Lets StartMeasuringOnInstrument do the work with the installed hook and translates its outcome
// into the console's own record, ids and start code included.
ConsoleStartResult InstrumentConsoleActions::StartMeasuring()
{
    const MeasureStartResult s = StartMeasuringOnInstrument(m_hooks.startMeasuring);
    ConsoleStartResult r;
    r.startCode = s.startCode;
    r.taskId = s.taskId;
    r.stationId = s.stationId;
    // There is no default branch: an outcome added to MeasureStartResult needs its own case here,
    // or r.code silently keeps its initial value.
    switch (s.code) {
    case MeasureStartResult::Started: r.code = ConsoleStartResult::Started; break;
    case MeasureStartResult::NoProject: r.code = ConsoleStartResult::NoProject; break;
    case MeasureStartResult::Refused: r.code = ConsoleStartResult::Refused; break;
    case MeasureStartResult::Failed: r.code = ConsoleStartResult::Failed; break;
    }
    // The start code is put into words for a refusal, and for a missing project only when a
    // nonzero code came with it. In the other cases the reason stays empty.
    if (s.code == MeasureStartResult::Refused || (s.code == MeasureStartResult::NoProject && s.startCode != 0))
        r.reason = Narrow(CanStartMeasureText(s.startCode));
    return r;
}

void InstrumentConsoleActions::StopMeasuring()
{
    // Calling an empty std::function throws std::bad_function_call, so without a hook the request
    // is dropped.
    if (m_hooks.stopMeasuring)
        m_hooks.stopMeasuring();
}

// Chooses one of three ways out, in this order: a message to the user interface, the shutdown
// hook, or a signal to the own process. With a GUI the hook is not used even when it is set.
void InstrumentConsoleActions::RequestShutdown(bool withGui)
{
    if (withGui) {
        // Posting only asks for the exit; this call returns without waiting for the window to act
        // on it.
        UIMessageServer::PostMessage(new Message(MSG_EXIT_REQUEST));
        return;
    }
    if (m_hooks.shutdown) {
        m_hooks.shutdown();
        return;
    }
    ::kill(::getpid(), SIGTERM);
}

void InstrumentConsoleActions::AddLogEntry(int stringId)
{
    Log::Add(kLogSourceConsole, wxT("Console"), stringId, wxString());
}

// --- Projects, tasks, stations ----------------------------------------------------------

std::vector<ConsoleProjectRow> InstrumentConsoleActions::ListProjects()
{
    // Builds the rows in the order the storage layer lists the projects. OpenProject searches the
    // same list by the same display name, so a name shown here can be typed back as it stands.
    std::vector<ConsoleProjectRow> rows;
    ProjectArray list;
    Project::GetProjectList(list, false);
    for (size_t i = 0; i < list.GetCount(); ++i) {
        Project& p = list[i];
        ConsoleProjectRow row;
        row.name = Narrow(p.GetDisplayName());
        row.active = p.IsActive();
        wxDateTime t;
        // A project whose modification time cannot be read is still listed, with an empty time.
        if (p.GetDBModificationTime(t))
            row.modified = Narrow(t.Format("%Y-%m-%d") + " " + t.Format("%H:%M:%S"));
        rows.push_back(std::move(row));
    }
    return rows;
}

bool InstrumentConsoleActions::CreateProject(const std::string& name, std::string& createdName)
{
    // The storage layer turns a name that cannot be a folder name into one
    // that can (and keeps the typed one as the display name).
    std::unique_ptr<Project> p(Project::CreateNew(name.empty() ? nullptr : name.c_str(), "CONSOLE"));
    // On failure createdName is left untouched and the active project stays what it was.
    if (!p)
        return false;
    // Reports the name the project really carries, which for an empty input is the one chosen by
    // the storage layer.
    createdName = Narrow(p->GetDisplayName());
    p->MakeActive(true);
    return true;
}

bool InstrumentConsoleActions::OpenProject(const std::string& name)
{
    const wxString wanted = Wide(name);
    ProjectArray list;
    Project::GetProjectList(list, false);
    for (size_t i = 0; i < list.GetCount(); ++i) {
        // The whole display name must match, upper and lower case included. If two projects share
        // a name, the first in the list is opened.
        if (list[i].GetDisplayName() == wanted) {
            list[i].MakeActive(true);
            return true;
        }
    }
    return false;
}

ConsoleTaskResult InstrumentConsoleActions::CreateTask(const ConsoleTaskArgs& args)
{
    // Everything that can be refused is checked before CreateNewTask: project, both file names,
    // then the loading of both files. An early return therefore leaves the task storage unchanged.
    ConsoleTaskResult r;
    std::string xmlDir;
    {
        // The lock ends with this block because CopyOfInstrumentProject takes it again itself.
        // Without an instrument xmlDir stays empty, and the missing project is reported before the
        // folder is looked at.
        InstrumentLocker lock(__FILE__, __LINE__);
        if (Instrument* ins = Instrument::Find())
            xmlDir = Narrow(ins->GetXmlDirectory());
    }
    std::unique_ptr<Project> project = CopyOfInstrumentProject();
    if (!project) {
        r.code = ConsoleTaskResult::NoProject;
        return r;
    }
    std::string spread, protocolPath;
    // Both names must resolve inside the XML folder. ResolveInFolder fills r.why on refusal, for
    // instance for a name containing "..", and the code tells which of the two files was meant.
    if (!ResolveInFolder(xmlDir, args.spreadFile, spread, &r.why)) {
        r.code = ConsoleTaskResult::BadSpreadFile;
        return r;
    }
    if (!ResolveInFolder(xmlDir, args.protocolFile, protocolPath, &r.why)) {
        r.code = ConsoleTaskResult::BadProtocolFile;
        return r;
    }
    {
        // A task on a spread that does not load could never be measured.
        Spread check;
        check.LoadSpread(wxFileName(Wide(spread)));
        if (!check.IsLoaded()) {
            r.code = ConsoleTaskResult::BadSpreadFile;
            r.why = "it does not load as a spread";
            return r;
        }
    }
    XMLProtocol protocol(Wide(protocolPath));
    // Unlike the file name errors, this one carries no text in r.why; the code alone says that the
    // protocol did not load.
    if (!protocol.Init() || !protocol.IsLoaded()) {
        r.code = ConsoleTaskResult::ProtocolFailed;
        return r;
    }
    r.arrayCode = protocol.GetArrayCode();
    // Under the instrument lock: making the new task the instrument's task
    // (the measure manager's part of it) needs the caller to hold it.
    InstrumentLocker lock(__FILE__, __LINE__);
    r.id = project->CreateNewTask(Wide(args.name), Wide(spread), Wide(protocolPath), true, args.spacing,
                                  r.arrayCode, args.baseReference);
    // A negative id is the failure sign of CreateNewTask. The id is returned in either case, so
    // callers have to look at the code first.
    if (r.id < 0)
        r.code = ConsoleTaskResult::CreateFailed;
    return r;
}

ConsoleStationResult InstrumentConsoleActions::CreateStation(int requestedIndex)
{
    // Works in three locked stages: gather what the instrument knows and plan the position, insert
    // the station through a project copy, then refresh the instrument's task. Between them the
    // lock is free, so no pointer from the first stage may be used in a later one; only the task
    // id, the plan and the copy are carried over.
    ConsoleStationResult r;
    std::unique_ptr<Project> project;
    int taskId = -1;
    {
        InstrumentLocker lock(__FILE__, __LINE__);
        Instrument* ins = Instrument::Find();
        Project* p = ins ? ins->GetProject() : nullptr;
        if (!p) {
            r.code = ConsoleStationResult::NoProject;
            return r;
        }
        taskId = p->GetActiveTaskID();
        // The project's active task id and the instrument's loaded task are separate things and
        // are checked separately, since the insert needs the id and the planning needs the task's
        // spread.
        if (taskId == -1) {
            r.code = ConsoleStationResult::NoTaskId;
            return r;
        }
        Task* task = ins->GetTask();
        if (!task) {
            r.code = ConsoleStationResult::NoTask;
            return r;
        }
        ISpread* is = task->GetSpread();
        if (!is) {
            r.code = ConsoleStationResult::NoSpread;
            return r;
        }
        std::vector<GridPoint> positions;
        bool hasPositions = false;
        // Only a Spread has roll-along positions to offer. For another ISpread the list stays
        // empty and hasPositions false, which makes PlanStation choose index 0.
        if (auto* spread = dynamic_cast<Spread*>(is)) {
            hasPositions = spread->HasPositions();
            for (const SpreadPosition& sp : spread->GetPositions())
                positions.push_back(sp.offset);
        }
        std::vector<IStation*> stations;
        task->GetStations(stations);
        GridPoint last;
        const bool hasStation = !stations.empty();
        // The last list entry serves as the task's newest station. Its position is copied out
        // because the station objects are deleted just below.
        if (hasStation)
            last = stations.back()->GetPosition();
        // GetStations hands over objects that the caller owns, so they are freed here before any
        // of the later returns.
        for (IStation* s : stations)
            delete s;
        r.positionCount = positions.size();
        // An index typed by the user is refused rather than clamped when it is too high: with 4
        // positions, 4 passes and 5 does not. Without positions only 0 passes. The default is
        // exempt from this test and is clamped by PlanStation instead.
        if (requestedIndex != kStationIndexNotGiven && requestedIndex > (hasPositions ? int(positions.size()) : 0)) {
            r.code = ConsoleStationResult::NoSuchPosition;
            return r;
        }
        // Without an index: the second roll-along position.
        const int requested = requestedIndex == kStationIndexNotGiven ? 2 : requestedIndex;
        r.plan = PlanStation(requested, hasPositions, positions, hasStation ? &last : nullptr);
        // Copied under the same lock that read the task id, so the insert goes to the project that
        // the plan was made for.
        project = std::make_unique<Project>(*p);
    }
    {
        // Under the instrument lock: making the new station current (the
        // measure manager's part of it) needs the caller to hold it.
        InstrumentLocker lock(__FILE__, __LINE__);
        r.id = project->InsertStation(taskId, r.plan.index, r.plan.position);
    }
    if (r.id < 0) {
        r.code = ConsoleStationResult::InsertFailed;
        return r;
    }
    // Written only after the insert succeeded, and while the instrument lock is not held.
    Log::Add(kLogSourceConsole, wxT("Console"),
             wxString::Format("Created a new station  at %s", Wide(r.plan.position.ToString())), wxString());
    InstrumentLocker lock(__FILE__, __LINE__);
    // The instrument and its task are looked up afresh, as either may have changed while the lock
    // was free. If there is no task now, the station still counts as created and r.datapoints
    // keeps its default.
    Instrument* ins = Instrument::Find();
    if (Task* task = ins ? ins->GetTask() : nullptr) {
        task->UpdateStation(r.id);
        r.datapoints = task->GetDatapointCount();
    }
    return r;
}

// --- Settings files --------------------------------------------------------------------

bool InstrumentConsoleActions::SettingsFilePath(const std::string& name, std::string& path, std::string& why)
{
    // Takes a typed extension off first, so that a name given with or without it leads to the same
    // file.
    std::string base = name;
    const std::string ext = std::string(".") + AcqSettings::kSettingsFileExtension;
    // The strict comparison leaves a name that consists of the extension alone as it is, instead
    // of turning it into an empty one. The match is case-sensitive.
    if (base.size() > ext.size() && base.compare(base.size() - ext.size(), ext.size(), ext) == 0)
        base.resize(base.size() - ext.size());
    wxString whyText;
    if (!AcqSettings::GetSettingsFilePath(Wide(base), path, &whyText)) {
        why = Narrow(whyText);
        return false;
    }
    return true;
}

namespace {
// Maps the typed number to a known format; a number that is neither the JSON nor the info format
// means XML, so a mistyped one is not an error.
int FileFormat(int number)
{
    return number == kSettingsFileJson ? kSettingsFileJson
         : number == kSettingsFileInfo ? kSettingsFileInfo
                                       : kSettingsFileXml;
}
} // namespace

ConsoleSettingsResult InstrumentConsoleActions::WriteSettings(const ConsoleSettingsArgs& args)
{
    ConsoleSettingsResult r;
    // The name is settled before the lock is taken, so a bad one is refused without touching the
    // instrument.
    if (!SettingsFilePath(args.fileName, r.path, r.why)) {
        r.code = ConsoleSettingsResult::BadFileName;
        return r;
    }
    InstrumentLocker lock(__FILE__, __LINE__);
    Instrument* ins = Instrument::Find();
    // A missing instrument and a failed write give the same code; r.path is filled by then and
    // tells which file was meant.
    if (!ins || !ins->GetAcqSettings()->WriteToFile(r.path, FileFormat(args.format)))
        r.code = ConsoleSettingsResult::Failed;
    return r;
}

ConsoleSettingsResult InstrumentConsoleActions::ReadSettings(const ConsoleSettingsArgs& args)
{
    ConsoleSettingsResult r;
    if (!SettingsFilePath(args.fileName, r.path, r.why)) {
        r.code = ConsoleSettingsResult::BadFileName;
        return r;
    }
    InstrumentLocker lock(__FILE__, __LINE__);
    Instrument* ins = Instrument::Find();
    if (!ins || !ins->GetAcqSettings()->ReadFromFile(r.path, FileFormat(args.format))) {
        r.code = ConsoleSettingsResult::Failed;
        return r;
    }
    // Reached only after the file was read successfully, so settings from a failed read are not
    // saved.
    ins->SaveAcqSettings(-1);
    return r;
}

// --- Values --------------------------------------------------------------------------------

Project* InstrumentConsoleActions::ConsoleProject()
{
    // A failed open leaves m_project null, so the next value command tries again. The returned
    // pointer stays owned by this object and is valid until ConsoleEnded.
    if (!m_project)
        m_project.reset(Project::OpenActive("Console", false));
    return m_project.get();
}

// Returns the values of the newest measure that has some. If measure 12 has just begun and has no
// rows yet while 11 has, the result holds the rows of 11 with measureId 11 and emptyMeasureId 12.
ConsoleValuesResult InstrumentConsoleActions::RecentValues()
{
    Project* project = ConsoleProject();
    return QueryValues(project, [&](Database& db, ConsoleValuesResult& r) {
        const int latest = project->GetLastMeasureID();
        const int taskId = project->GetActiveTaskID();
        r.measureId = latest;
        {
            // The measure in flight has its row before its values.
            wxSQLite3Statement last = db.PrepareStatement(
                "SELECT MAX(MeasureID) FROM DPV WHERE TaskID = ? AND MeasureID <= ?;");
            last.Bind(1, taskId);
            last.Bind(2, latest);
            wxSQLite3ResultSet lr = last.ExecuteQuery();
            // MAX over no rows still returns one row, holding NULL, which is why IsNull is tested;
            // -1 then stands for no measure with values.
            const int withValues = lr.NextRow() && !lr.IsNull(0) ? lr.GetInt(0) : -1;
            if (withValues != latest) {
                r.emptyMeasureId = latest;
                r.measureId = withValues;
            }
        }
        // The task has no values up to the latest measure. The result goes back without rows, with
        // emptyMeasureId set if the latest id was a different one.
        if (r.measureId < 0)
            return;
        // The join keeps only values whose data type exists in the Datatype table. The seven
        // columns are in the order ReadRow expects without the measure.
        wxSQLite3Statement st = db.PrepareStatement(
            "SELECT DPV.Channel, DPV.SeqNum, DPV.ADValue, DPV.ADRange, DPV.DataValue, DPV.DatatypeID, "
            "DPV.DataSDev FROM DPV JOIN Datatype ON Datatype.ID = DPV.DatatypeID "
            "WHERE DPV.TaskID = ? AND DPV.MeasureID = ? ORDER BY DPV.ID;");
        st.Bind(1, taskId);
        st.Bind(2, r.measureId);
        wxSQLite3ResultSet rs = st.ExecuteQuery();
        while (rs.NextRow()) {
            ConsoleValueRow row;
            ReadRow(rs, row, false);
            r.rows.push_back(std::move(row));
        }
    });
}

// Returns the last count values of the active task, oldest first. Counting first and then skipping
// with OFFSET keeps the ascending ID order, which a descending query with LIMIT would reverse.
ConsoleValuesResult InstrumentConsoleActions::LatestValues(int count)
{
    Project* project = ConsoleProject();
    return QueryValues(project, [&](Database& db, ConsoleValuesResult& r) {
        const int taskId = project->GetActiveTaskID();
        wxSQLite3Statement cs = db.PrepareStatement("SELECT COUNT(*) FROM DPV WHERE TaskID = ?;");
        cs.Bind(1, taskId);
        wxSQLite3ResultSet crs = cs.ExecuteQuery();
        const int total = crs.NextRow() ? crs.GetInt(0) : 0;
        wxSQLite3Statement st = db.PrepareStatement(
            "SELECT MeasureID, Channel, SeqNum, ADValue, ADRange, DataValue, DatatypeID, DataSDev, Status "
            "FROM DPV WHERE TaskID = ? ORDER BY ID LIMIT ? OFFSET ?;");
        st.Bind(1, taskId);
        st.Bind(2, count);
        // With 100 rows and a count of 20 this skips 80 and reads rows 81 to 100. With 15 rows
        // nothing is skipped and all 15 come back.
        st.Bind(3, total > count ? total - count : 0);
        wxSQLite3ResultSet rs = st.ExecuteQuery();
        while (rs.NextRow()) {
            ConsoleValueRow row;
            ReadRow(rs, row, true);
            r.rows.push_back(std::move(row));
        }
    });
}

// Closes the console's database connection; a later value command would open a new one through
// ConsoleProject.
void InstrumentConsoleActions::ConsoleEnded() { m_project.reset(); }

// --- Devices ----------------------------------------------------------------------------------

ConsoleGpsInfo InstrumentConsoleActions::GetGps()
{
    // All texts but the satellites come from this one fix, so position, time and error belong to
    // the same moment. The satellites field gets the text of GPS::EmptyText.
    GpsPosition fix;
    GPS::GetPosition(fix);
    ConsoleGpsInfo g;
    g.position = Narrow(fix.GetPositionText());
    g.fix = Narrow(fix.GetFixText());
    g.time = Narrow(fix.GetTimeText());
    g.error = Narrow(fix.GetErrorText());
    g.satellites = Narrow(GPS::EmptyText());
    return g;
}

bool InstrumentConsoleActions::GetGpsUtc(std::string& isoText)
{
    GpsPosition fix;
    GPS::GetPosition(fix);
    wxDateTime t;
    // Without a usable date in the fix the caller's text is not touched. Otherwise it has the form
    // YYYY-MM-DD HH:MM:SS, with a blank between date and time.
    if (!fix.GetDateTime(t))
        return false;
    isoText = Narrow(t.FormatISODate() + " " + t.FormatISOTime());
    return true;
}

bool InstrumentConsoleActions::SetSystemTimeFromGps(int& errnoOut)
{
    GpsPosition fix;
    GPS::GetPosition(fix);
    wxDateTime t;
    // Cleared first so that an old error is not reported: if the fix has no time, SetSystemTime is
    // not called at all.
    errno = 0;
    if (fix.GetDateTime(t) && GPS::SetSystemTime(t))
        return true;
    // Taken at once, before another library call can overwrite it. On success errnoOut is not
    // written.
    errnoOut = errno;
    return false;
}

namespace {
// The extender bus of the phase objects; the caller holds the phase-objects lock.
Rs485Bus* ExtenderBus()
{
    // Null both when there are no phase objects and when they have no such bus; the callers treat
    // the two alike. The pointer may be used only while their lock is held.
    PhaseObjects* po = PhaseObjects::Find();
    return po ? po->GetRs485Bus() : nullptr;
}
} // namespace

// False means that the bus failed with a SwitchError, not that nothing was found: without a bus
// the scan succeeds and adds nothing. Found extenders are appended, so out should come in empty.
bool InstrumentConsoleActions::ScanExtenders(std::vector<ConsoleExtender>& out)
{
    try {
        // Held for the whole scan, and released by unwinding before the handler returns false.
        POLocker lock(__FILE__, __LINE__);
        Rs485Bus* bus = ExtenderBus();
        if (!bus)
            return true;
        for (const ExtenderInfo& e : bus->Port().ScanExtenders())
            out.push_back({e.address, e.millivolts, e.percent});
        return true;
    } catch (const SwitchError&) {
        return false;
    }
}

// Switches all relays through one of two bus commands, chosen by relaysOn. As with the scan, a
// missing bus counts as success and only a SwitchError gives false.
bool InstrumentConsoleActions::ResetExtenders(bool relaysOn)
{
    try {
        POLocker lock(__FILE__, __LINE__);
        if (Rs485Bus* bus = ExtenderBus())
            relaysOn ? bus->Port().ResetExtendersOn() : bus->Port().ResetExtendersOff();
        return true;
    } catch (const SwitchError&) {
        return false;
    }
}

void InstrumentConsoleActions::SetExtenderMeasureMode(bool on)
{
    POLocker lock(__FILE__, __LINE__);
    // Without a bus the request has no effect, and the caller is not told.
    if (Rs485Bus* bus = ExtenderBus())
        bus->Port().SetMeasureMode(on);
}

} // namespace korvalin
