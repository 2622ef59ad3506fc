// The progress page on the simulated instrument: the rows its list builds
// from the instrument's state and the project's log, the keys on the list,
// the log options, the start, pause and new-station roads, the spread line
// and the start-measurement dialog.

#include "e2e/sim_survey.h"
#include "tests/ui/frame_fixture.h"
#include "tests/ui/lock_watch.h"

#include "core/str_ids.h"
#include "core/str_mgr.h"
#include "measurement/measure_start.h"
#include "measurement/spread.h"
#include "measurement/userselect.h"
#include "support/log_capture.h"
#include "ui/kit/art_ids.h"
#include "ui/kit/pause_dialog.h"
#include "ui/measuring_calls.h"
#include "ui/measuring_roads.h"
#include "ui/opt_menu.h"
#include "ui/pages/measure/progress_list.h"
#include "ui/pages/projects/new_station_dlg.h"
#include "ui/pages/measure/progress_page.h"
#include "ui/pages/measure/start_measure_dlg.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/statusbr.h>

#include <ctime>
#include <fstream>
#include <regex>
#include <sstream>

using namespace korvalin;
using namespace korvalin::test;

namespace {

// Every expected action text goes through here. GetStr runs at the call, so the result follows the
// language set at that moment; texts built before a SetLanguage call would no longer match.
wxString ActionRow(int stringId)
{
    return wxString(wxT("< ")) + GetStr(stringId) + wxT(" >");
}

// The whole file goes through the stream buffer in one step. A path that can't be opened raises no
// error and gives an empty string, so a wrong name shows up only later, as a pattern that finds
// nothing.
std::string Slurp(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A row as the list shows it.
struct ListRow {
    int kind;
    wxString text;
    int image;
    // EXPECT_EQ on whole vectors of rows needs this. Picture and kind count as much as the text,
    // so a row with the right words and the wrong picture still fails.
    bool operator==(const ListRow& o) const { return kind == o.kind && text == o.text && image == o.image; }
};

// The measure manager's side of the start: records each hand-off and what
// the database held at that moment.
class RecordingMeasuring : public MeasuringCalls {
public:
    bool IsRunning() override { return running; }
    void StopMeasuring() override { ++stops; }
    // The counts are taken inside the call, not after the test, so a session or settings row
    // stored after the hand-off would show as 0 here. Sessions are counted for the whole task,
    // settings rows only for the session handed over. The settings object itself is not kept: it
    // dies when the call returns.
    bool HandOff(int taskId, int stationId, int sessionId, std::unique_ptr<AcqSettings>) override
    {
        Handed h{taskId, stationId, sessionId, 0, 0};
        if (survey) {
            h.sessions = survey->Count("SELECT COUNT(*) FROM Sessions WHERE TaskID=" + std::to_string(taskId));
            h.settingsRows =
                survey->Count("SELECT COUNT(*) FROM AcqSettings WHERE key2=" + std::to_string(sessionId));
        }
        handed.push_back(h);
        return true;
    }
    struct Handed {
        int taskId, stationId, sessionId, sessions, settingsRows;
    };
    // Borrowed from the fixture, which sets it once the task exists and owns the survey. While it
    // is null, HandOff still records the ids but leaves both counts at 0.
    SimSurvey* survey = nullptr;
    // The answer IsRunning gives. Tests flip it by hand, and HandOff does not set it, so a start
    // recorded here does not make the instrument look busy.
    bool running = false;
    int stops = 0;
    std::vector<Handed> handed;
};

// The station dialog as the operator would answer it; while it is open it
// checks that the instrument is free for others.
class ScriptedStationDialog : public NewStationDialogCall {
public:
    // Arguments and lock state are recorded first, then the callback runs, then the answer is
    // given. On a cancel the output argument stays untouched, so a caller that used it anyway
    // would get its own initial value and not the scripted choice.
    bool Run(wxWindow*, Task* task, bool firstStation, const std::vector<IStation*>& stations,
             NewStationChoice& out) override
    {
        ++runs;
        first = firstStation;
        stationCount = int(stations.size());
        taskId = task ? task->GetID() : -1;
        // Read before the callback runs, because the callback may take the instrument lock for its
        // own work. Each run overwrites the value, so after several runs it speaks for the last
        // one.
        lockFree = !InstrumentLocker::HeldByThisThread();
        if (whileOpen)
            whileOpen();
        if (accept)
            out = choice;
        return accept;
    }
    bool accept = true;
    NewStationChoice choice;
    std::function<void()> whileOpen;
    int runs = 0;
    bool first = false;
    bool lockFree = false;
    // Stays at -1 until the dialog has run once, which keeps "never opened" apart from "opened
    // with no stations", where it would be 0.
    int stationCount = -1;
    int taskId = -1;
};

// Fixture for the page on a simulated survey with one task made. Most tests follow one pattern:
// set up a task and log rows, replace the start check for the scope of the test, call Reload, then
// read the rows or send keys and let Settle work off the events.
class ProgressPageTest : public FrameTest {
protected:
    void SetUp() override
    {
        FrameTest::SetUp();
        // A skip in the base class returns only from the base SetUp, so it has to be asked for
        // again here; otherwise the survey and the page would be built without a usable frame.
        if (IsSkipped())
            return;
        survey = std::make_unique<SimSurvey>(m_dir + "/survey", sim::DefaultSimFieldLayout(), 200.0);
        // The survey brings its own configuration file: the pictures again.
        WriteConfigText("/UI/ImagesDirPath", wxT(KORVALIN_BINARY_DIR "/share/ui_images"));
        // MakeTask answers with a text, and the empty text means success, so a failure prints its
        // reason. The assertion also ends SetUp, and the test body then does not run with a null
        // page.
        ASSERT_EQ(survey->MakeTask(ShippedProtocol("line64_internal.xml"), ShippedProtocol("line64_wenner.xml"),
                                   QuickSurveySettings),
                  "");
        measuring.survey = survey.get();
        // The start tests read field 0 of this bar to tell the list's start, which writes a text
        // there, from the main window's start, which does not.
        Frame()->CreateStatusBar(2);
        category = MakeCategory(mgr, 7023, strid::MEASURE_LABEL, "MEASURE");
        page = new ProgressPage(category);
        category->AddPage(page);
        Add(category);
        Start();
    }
    void TearDown() override
    {
        // The language outlives a single test, and the loops over languages leave their test early
        // when an assertion fails. Setting it back here keeps such a failure from spreading to the
        // tests that follow.
        SetLanguage(StringToLanguageCode(wxT("eng")));
        survey.reset();
        FrameTest::TearDown();
    }

    ProgressList* List() const { return page->GetList(); }
    // Load is called with the instrument lock held by the caller. The list's event handlers, such
    // as OnMeasuringLogAdded, are called without it and take it themselves, so the two must not be
    // mixed up.
    void Reload()
    {
        InstrumentLocker lock(__FILE__, __LINE__);
        List()->Load();
    }
    Project* InstrumentProject() { return Instrument::Get().GetProject(); }

    // A new task of the instrument's project made active.
    int UseTask(const std::string& spread, const std::string& protocol, bool withStation)
    {
        // Held to the end of the function, so callers must not hold it already. The new-station
        // test calls this while the dialog is open, which works only because the dialog runs with
        // the instrument free.
        InstrumentLocker lock(__FILE__, __LINE__);
        Project* p = InstrumentProject();
        Task row;
        row.SetName(wxT("Task"));
        const int id = p->InsertTask(row, false);
        // The task is stored with its name alone, then opened again by its new id. The spread and
        // protocol files are set on this stored task and saved, so that the objects made from the
        // id below find them in the database.
        Task stored(p, id);
        stored.SetSpreadFile(wxString::FromUTF8(spread));
        stored.SetProtocolFile(wxString::FromUTF8(protocol));
        EXPECT_TRUE(stored.SaveToProjectDB(*p));
        p->SetActiveTask(stored);
        // The instrument gets an object of its own, read from the database by id. It can't be
        // given the local one, which ends with this function.
        Instrument::Get().SetTask(new Task(p, id));
        // The result is dropped on purpose: the protocol is asked for here, under the lock, and
        // not for the first time inside the code a test wants to watch.
        Instrument::Get().GetTask()->GetProtocol();
        if (withStation) {
            EXPECT_GT(p->InsertStation(id, 0, GridPoint(0, 0, 0)), 0);
        } else {
            // Taking up a task stands it at its first position: taken back.
            p->GetDB().ExecuteUpdate(wxString::Format("DELETE FROM Stations WHERE TaskID=%d;", id));
            // The delete goes straight to the database, past the task object, so the task is asked
            // again and must now answer -1, no station.
            EXPECT_EQ(Instrument::Get().GetTask()->GetLastStationID(true), -1);
        }
        return id;
    }
    // The instrument with the survey's project and no task.
    void WithoutTask()
    {
        // Replacing the whole instance is what gets rid of the task. The project is then opened
        // afresh from the survey's folder, so later calls of UseTask in the same test still have a
        // project to add their tasks to.
        Instrument::DeleteInstance();
        Instrument::CreateInstance();
        auto* project = new Project;
        ASSERT_TRUE(project->OpenFolder(wxString::FromUTF8(m_dir + "/survey/p1")));
        project->GetDB().ExecuteUpdate("UPDATE Tasks SET Active=0;");
        // The active task is remembered twice, as a flag in the table and as a cached id. Both are
        // cleared before the project is handed over, so neither can still name a task.
        Project::SetCachedActiveTaskID(-1);
        InstrumentLocker lock(__FILE__, __LINE__);
        Instrument::Get().SetProject(project);
    }
    // A copy of a shipped file with one change, in the test's folder.
    std::string Variant(const std::string& shipped, const std::string& from, const std::string& to)
    {
        // The replacement applies to each match, and a pattern that matches nothing gives a plain
        // copy without complaint. In these patterns a dot stops at a line end while [^] also
        // matches line breaks, so the user selection block can be removed across many lines.
        std::string text = Slurp(ShippedProtocol(shipped));
        text = std::regex_replace(text, std::regex(from), to);
        // The running number keeps copies of the same shipped file apart. The first copy in a test
        // is called 1_line64_internal.xml, for example, and the next one starts with 2_.
        const std::string path = m_dir + "/" + std::to_string(++m_variants) + "_" + shipped;
        // The stream is a temporary, so it is flushed and closed at the end of this statement, and
        // the file is complete before its path is returned.
        std::ofstream(path) << text;
        return path;
    }
    std::string NoRollalongSpread()
    {
        // The pattern stays within one line and takes the line break along, so it relies on the
        // element standing on a single line of the shipped file.
        return Variant("line64_internal.xml", "<Rollalong>.*</Rollalong>\n", "");
    }
    void Exec(const std::string& sql)
    {
        // A connection of its own, opened and closed for each call, so the rows arrive as if from
        // another writer and no lock is left behind. The text may hold several statements, and
        // callers use that to wrap many inserts in BEGIN and COMMIT.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(survey->DbPath().c_str(), &db), SQLITE_OK);
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
        // Freeing a null pointer is allowed, so the path without an error needs no test of its
        // own.
        sqlite3_free(error);
        sqlite3_close(db);
    }
    // F11 on the newest log row and the command chosen in its menu.
    void ChooseOnNewestLogRow(int command)
    {
        Reload();
        // Log rows follow the information and action rows and the newest comes first, so the sum
        // of the two counts is its index: with no information row and two action rows it is 2.
        List()->Select(List()->GetInfoRowCount() + List()->GetActionRowCount(), true);
        Settle();
        ModalScript script;
        // The script has to be started before the key is sent, because the menu is modal and keeps
        // control until it is closed. Ending it with the command id gives the list the same result
        // as a choice in the menu.
        script.Then([command](wxDialog& d) { d.EndModal(command); });
        script.Start();
        SendKey(List(), WXK_F11);
        Settle();
        EXPECT_TRUE(script.Done());
    }
    // The information and action rows.
    std::vector<ListRow> Head()
    {
        // Text and picture are taken from the functions the list control itself calls to draw a
        // row, so the comparison covers what is shown and not just what is stored. Log rows are
        // left out.
        std::vector<ListRow> rows;
        for (int i = 0; i < List()->GetInfoRowCount() + List()->GetActionRowCount(); ++i) {
            const ProgressRow* r = List()->GetRow(i);
            rows.push_back({r->kind, List()->OnGetItemText(i, 1), List()->OnGetItemImage(i)});
        }
        return rows;
    }

    std::unique_ptr<SimSurvey> survey;
    RecordingMeasuring measuring;
    // Must be declared after the recorder it refers to. Members are destroyed in reverse order, so
    // the installed calls are withdrawn while the recorder still exists.
    ScopedMeasuringCalls measuringScope{measuring};
    CategoryWithTabs* category = nullptr;
    ProgressPage* page = nullptr;
    int m_variants = 0;
};

// Lets a failed check print the rows with "<< Head()", each as [kind 'text' picture]. It has to
// stand in the same namespace as ListRow to be found from within the test library.
std::ostream& operator<<(std::ostream& o, const std::vector<ListRow>& rows)
{
    for (const auto& r : rows)
        o << "[" << r.kind << " '" << r.text.utf8_string() << "' " << r.image << "] ";
    return o;
}

} // namespace

// ---- Rows -------------------------------------------------------------------------

TEST_F(ProgressPageTest, RowsFollowTheStartCheckAndTheTask)
{
    // How the task is prepared, kept apart from the code the start check returns. The check is
    // replaced, so a row may combine a healthy task with an error code without bringing the
    // instrument into that condition.
    enum State { WithPositions, WithoutPositions, NoStation, NoTask, Selection, EmptySelection };
    const ListRow start{ROW_START_MEASURING, ActionRow(strid::START_MEASURING_LABEL), 3};
    const ListRow station{ROW_NEW_STATION, ActionRow(strid::CREATE_NEW_STATION_LABEL), 3};
    const ListRow stop{ROW_STOP_MEASURING, ActionRow(strid::STOP_MEASURING_LABEL), 5};
    const ListRow noTask{ROW_NO_TASK, ActionRow(strid::ERROR_NO_TASK_LABEL), 2};
    const ListRow safety{ROW_SAFETY_STOP, ActionRow(strid::SAFETY_SWITCH_STOP), 2};
    const ListRow noChannels{ROW_PLAIN, wxT("No receiver channels available"), 0};
    const ListRow noPoints{ROW_PLAIN, GetStr(strid::NO_DATA_POINTS_TO_MEASURE), 0};
    const ListRow diskLow{ROW_PLAIN, wxT("Disk space low. Can not measure."), 0};
    const ListRow firstSelect{ROW_ELECTRODE_SELECTION, wxT("AB/2=1.5 MN/2=0.5"), 4};
    const ListRow emptySelect{ROW_ELECTRODE_SELECTION, wxT("No Electrode Positions available"), 4};
    struct Row {
        const char* name;
        State state;
        int code;
        std::vector<ListRow> rows;
        int selected;
    };
    // The last number is the selected index counted over all rows, information rows included, and
    // -1 means none. With no channels, the message takes index 0 and can't be chosen, so the
    // new-station row at index 1 is selected; the safety stop is an action row and is itself
    // selected at 0. While running, the stop row stands alone, even if the task has a selection.
    const Row rows[] = {
        {"ready, roll-along spread", WithPositions, 0, {start, station}, 0},
        {"ready, fixed spread", WithoutPositions, 0, {start}, 0},
        {"no station yet, fixed spread", NoStation, kStartNoStation, {station}, 0},
        {"no task", NoTask, kStartNoTask, {noTask}, 0},
        {"no channels", WithPositions, kStartNoReceiverChannels, {noChannels, station}, 1},
        {"safety switch", WithPositions, kStartTransmitterNotReady, {safety, station}, 0},
        {"nothing left", WithPositions, kStartNoDatapointsLeft, {noPoints, station}, 1},
        {"running", WithPositions, kStartMeasureRunning, {stop}, 0},
        {"running with a selection", Selection, kStartMeasureRunning, {stop}, 0},
        {"disk low", WithPositions, kStartDiskSpaceLow, {diskLow, station}, 1},
        {"no row for this code", WithoutPositions, kStartNoProtocol, {}, -1},
        {"selection", Selection, 0, {start, firstSelect}, 1},
        {"selection, nothing left", Selection, kStartNoDatapointsLeft, {noPoints, firstSelect}, 1},
        {"empty selection", EmptySelection, 0, {start, emptySelect}, 1},
    };
    const std::string fixed = NoRollalongSpread();
    const std::string emptyVes = Variant("ves_schlumberger.xml", "<UserSelect>[^]*</UserSelect>", "<UserSelect/>");
    // The rounds share one project. The round without a task replaces the instrument, and the ones
    // after it add their tasks to the project opened there.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        switch (r.state) {
        case WithPositions: UseTask(ShippedProtocol("line64_internal.xml"), ShippedProtocol("line64_wenner.xml"), true); break;
        case WithoutPositions: UseTask(fixed, ShippedProtocol("line64_wenner.xml"), true); break;
        case NoStation: UseTask(fixed, ShippedProtocol("line64_wenner.xml"), false); break;
        case NoTask: WithoutTask(); break;
        case Selection: UseTask(ShippedProtocol("ves_terminals.xml"), ShippedProtocol("ves_schlumberger.xml"), true); break;
        case EmptySelection: UseTask(ShippedProtocol("ves_terminals.xml"), emptyVes, true); break;
        }
        const StartCheckCall check = [&](Instrument&, bool, int) { return r.code; };
        // Lives for one round only and must be in place before Reload, since loading the list is
        // what asks the start check.
        ScopedStartCheck scope(check);
        Reload();
        EXPECT_EQ(Head(), r.rows) << Head();
        EXPECT_EQ(List()->GetSelectedIndex(), r.selected);
        EXPECT_EQ(List()->GetSelectedKind(), r.selected < 0 ? 0 : r.rows[size_t(r.selected)].kind);
        // The list keeps its own selected index beside the selection of the control. Both must
        // agree, or the highlighted row would differ from the one the keys act on.
        if (r.selected >= 0) {
            EXPECT_EQ(List()->GetFirstSelected(), r.selected);
        }
        // Information rows and action rows carry their own look; log rows none.
        for (int i = 0; i < int(r.rows.size()); ++i)
            EXPECT_NE(List()->OnGetItemAttr(i), nullptr);
        // The row count is the first index past the end, and it must give no attribute.
        EXPECT_EQ(List()->OnGetItemAttr(List()->GetRowCount()), nullptr);
    }
}

// The electrode test's log row ends with the forced-use count: in every
// language, with a three-digit count, two-digit others and the failed
// status, the whole text fits the part of the event column the screen shows
// (the list ends its texts in an ellipsis otherwise, and the count is lost).
TEST_F(ProgressPageTest, TheElectrodeTestRowKeepsItsForcedCountInEveryLanguage)
{
    ProgressList* list = List();
    wxClientDC dc(list);
    dc.SetFont(list->GetFont());
    // Column 1 from its start to the screen's edge, less the cell's padding.
    const int shown = 640 - list->GetColumnWidth(0) - 12;
    for (const char* language : kAllLanguages) {
        ASSERT_TRUE(SetLanguage(StringToLanguageCode(wxString(language))));
        // After the text id come pairs of placeholder name and value, so their order need not
        // follow the order of the words in each language.
        const wxString text = FormatStr(strid::ELECTRODE_TEST_RESULT, "status", "FAIL", "oknum", "128", "badnum",
                                        "10", "failnum", "10", "forcednum", "10");
        EXPECT_LE(dc.GetTextExtent(text).x, shown) << language << ": " << text.utf8_string();
    }
    SetLanguage(StringToLanguageCode(wxT("eng")));
}

TEST_F(ProgressPageTest, WithoutAProjectOnlyTheWayToATaskAndNoStart)
{
    // A fresh instance has no project at all, which goes further than WithoutTask. The start check
    // is not replaced here, so the rows come from the real one.
    Instrument::DeleteInstance();
    Instrument::CreateInstance();
    Reload();
    EXPECT_EQ(Head(), (std::vector<ListRow>{{ROW_NO_TASK, ActionRow(strid::ERROR_NO_TASK_LABEL), 2}}));
    EXPECT_EQ(List()->GetRowCount(), 1);
    // Neither this start nor the new-station call below may open a dialog: no script is waiting to
    // close one, so a modal window would hold up the test.
    EXPECT_FALSE(StartMeasuringFromWindow(Frame()));
    List()->CreateNewStation();
    EXPECT_TRUE(measuring.handed.empty());
    page->UpdateSpreadInfo();
    EXPECT_EQ(page->GetSpreadInfo()->GetLabel(), wxT("No spread info"));
    SendKey(List(), WXK_RETURN);
    Settle();
    // Return on the no-task row has to ask for one jump and no more; the calls before it must not
    // have asked for any.
    EXPECT_EQ(gotos, std::vector<int>{7020});
}

TEST_F(ProgressPageTest, LogRowsAreTheTasksTwentyNewestAndLeaveTheDatabaseFree)
{
    const int task = UseTask(ShippedProtocol("line64_internal.xml"), ShippedProtocol("line64_wenner.xml"), true);
    std::string sql = "BEGIN;";
    const std::string longText(150, 'x');
    // 25 entries of this task between entries of another, a minute apart (UTC).
    for (int i = 0; i < 30; ++i) {
        // Entries 5, 11, 17, 23 and 29 go to the other task, which leaves 25 for this one, five
        // more than the list shows. Both the filter by task and the limit are therefore put to
        // work.
        const bool mine = i % 6 != 5;
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "2026-12-17 %02d:%02d:00", 8 + i / 60, i % 60);
        sql += "INSERT INTO Log (Time,TaskID,What) VALUES('" + std::string(stamp) + "'," +
               std::to_string(mine ? task : task + 100) + ",'" + (i == 29 ? longText : "entry " + std::to_string(i)) +
               "');";
    }
    Exec(sql + "COMMIT;");
    Reload();
    ASSERT_EQ(List()->GetRowCount() - List()->GetInfoRowCount() - List()->GetActionRowCount(), 20);

    // Expected: this task's rows, newest first, their times in local time.
    std::vector<std::pair<int, std::string>> expected; // (i, text)
    // Walks back from the newest entry and stops at twenty: 28 to 24, 22 to 18, 16 to 12 and 10 to
    // 6. Entries 4 to 0 belong to the task too but are too old to be shown.
    for (int i = 29; i >= 0 && expected.size() < 20; --i)
        if (i % 6 != 5)
            expected.push_back({i, i == 29 ? std::string(100, 'x') : "entry " + std::to_string(i)});
    const int head = List()->GetInfoRowCount() + List()->GetActionRowCount();
    for (size_t k = 0; k < expected.size(); ++k) {
        const int row = head + int(k);
        // The stored stamp is UTC, and the month counts from 0, so 11 is December. timegm reads
        // the fields as UTC and localtime_r turns them into the zone of the machine, so the
        // expected clock time is right wherever the test runs.
        std::tm utc{};
        utc.tm_year = 2026 - 1900;
        utc.tm_mon = 11;
        utc.tm_mday = 17;
        utc.tm_hour = 8 + expected[k].first / 60;
        utc.tm_min = expected[k].first % 60;
        const std::time_t t = timegm(&utc);
        std::tm local{};
        localtime_r(&t, &local);
        char hm[8];
        std::strftime(hm, sizeof hm, "%H:%M", &local);
        EXPECT_EQ(List()->OnGetItemText(row, 0), wxString(hm)) << row;
        EXPECT_EQ(List()->OnGetItemText(row, 1).utf8_string(), expected[k].second) << row;
        EXPECT_EQ(List()->OnGetItemImage(row), 6);
        EXPECT_EQ(List()->GetRowKind(row), ROW_PLAIN);
        EXPECT_GT(List()->GetRowLogId(row), 0);
    }
    // Rows with falling ids show that the order is newest first even where two times would look
    // the same.
    EXPECT_GT(List()->GetRowLogId(head), List()->GetRowLogId(head + 1));
    EXPECT_EQ(List()->GetRowLogId(List()->GetRowCount()), -1);

    // Another connection writes at once: the read is over.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(survey->DbPath().c_str(), &db), SQLITE_OK);
    // Without a waiting time, an insert that meets a lock fails at once. With one, a read left
    // open by the list could be hidden by the wait.
    sqlite3_busy_timeout(db, 0);
    EXPECT_EQ(sqlite3_exec(db, "INSERT INTO Log (TaskID,What) VALUES(1,'other writer');", nullptr, nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_close(db);
}

// The measuring thread takes the instrument lock for every measure: the
// reload that each new log entry brings asks the instrument under it, but
// reads the log without it.
TEST_F(ProgressPageTest, ALogEntryReloadAsksTheInstrumentUnderItsLockAndReadsTheLogWithout)
{
    UseTask(ShippedProtocol("line64_internal.xml"), ShippedProtocol("line64_wenner.xml"), true);
    Exec("INSERT INTO Log (TaskID,What) VALUES(" + std::to_string(Instrument::Get().GetTask()->GetID()) +
         ",'entry');");
    // The two counters are compared after each reload: one check in total, and that one under the
    // lock. The check runs on the calling thread, so HeldByThisThread speaks for the list's code.
    int checks = 0, checksUnderLock = 0;
    const StartCheckCall check = [&](Instrument&, bool, int) {
        ++checks;
        checksUnderLock += InstrumentLocker::HeldByThisThread() ? 1 : 0;
        return 0;
    };
    ScopedStartCheck scope(check);
    LockWatch watch(InstrumentProject()->GetDB());
    // The handlers are called without the lock, as member pointers, since all three must behave
    // alike. Each has to take the lock for the start check and give it back before it reads the
    // log.
    for (auto reload : {&ProgressList::OnMeasuringLogAdded, &ProgressList::OnMeasuringStatusChanged,
                        &ProgressList::OnEmergencyStopStatus}) {
        watch.Clear();
        checks = checksUnderLock = 0;
        (List()->*reload)();
        // Guards the next check: if nothing had been read, the number of steps under the lock
        // would be 0 as well and prove nothing.
        EXPECT_GT(watch.steps, 0) << "the log was read";
        EXPECT_EQ(watch.underLock, 0);
        EXPECT_EQ(checks, 1);
        EXPECT_EQ(checksUnderLock, 1);
        EXPECT_EQ(List()->OnGetItemText(List()->GetRowCount() - 1, 1), wxT("entry"));
    }
}

TEST_F(ProgressPageTest, AnUnreadableLogLeavesAnInformationRow)
{
    // Renaming the table makes the log query fail while the other tables, which the rest of the
    // load needs, stay as they are.
    Exec("ALTER TABLE Log RENAME TO LogAway;");
    const StartCheckCall ready = [](Instrument&, bool, int) { return 0; };
    ScopedStartCheck scope(ready);
    Reload();
    ASSERT_EQ(List()->GetInfoRowCount(), 1);
    EXPECT_EQ(List()->OnGetItemText(0, 1), GetStr(strid::LOG_UNREADABLE));
    // The start row after it is still the one chosen.
    EXPECT_EQ(List()->GetSelectedIndex(), 1);
    EXPECT_EQ(List()->GetSelectedKind(), ROW_START_MEASURING);
}

// ---- Keys -------------------------------------------------------------------------

TEST_F(ProgressPageTest, NavigationKeysGoToThePageManager)
{
    struct Row {
        int key;
        int modifiers;
        int code;
    };
    for (const Row& r : {Row{WXK_TAB, wxMOD_NONE, NAV_NEXT_PAGE}, Row{WXK_TAB, wxMOD_SHIFT, NAV_PREV_PAGE},
                         Row{WXK_F8, wxMOD_NONE, NAV_PREV_PAGE}}) {
        // Emptied before each key, so a code left over from the round before can't stand in for a
        // missing one.
        codes.clear();
        SendKey(List(), r.key, r.modifiers);
        Settle();
        EXPECT_EQ(codes, std::vector<int>{r.code}) << r.key;
    }
    // F12 reaches the page's own keys: the power-off question.
    ModalScript script;
    // Answering No closes the question without switching anything off.
    script.Then([](wxDialog& d) { d.EndModal(wxID_NO); });
    script.Start();
    SendKey(List(), WXK_F12);
    Settle();
    EXPECT_TRUE(script.Done());
}

TEST_F(ProgressPageTest, LeftAndRightStepTheSelectionCyclicallyUnlessMeasuring)
{
    UseTask(ShippedProtocol("ves_terminals.xml"), ShippedProtocol("ves_schlumberger.xml"), true);
    const StartCheckCall ready = [](Instrument&, bool, int) { return 0; };
    ScopedStartCheck scope(ready);
    Reload();
    ASSERT_EQ(List()->GetSelectedKind(), ROW_ELECTRODE_SELECTION);
    // Looks up the selected index at each call, because a step reloads the list and the row's text
    // is built anew.
    auto text = [&] { return List()->OnGetItemText(List()->GetSelectedIndex(), 1); };
    struct Row {
        int key;
        bool running;
        const char* text;
    };
    // The rows build on each other, starting at the first position, AB/2=1.5. Right goes to 2,
    // Left returns to 1.5, and Left again wraps round to the last one, AB/2=200. While measuring,
    // the key changes nothing, and the last Right wraps back to the first.
    const Row rows[] = {
        {WXK_RIGHT, false, "AB/2=2 MN/2=0.5"},
        {WXK_LEFT, false, "AB/2=1.5 MN/2=0.5"},
        {WXK_LEFT, false, "AB/2=200 MN/2=10"},
        {WXK_LEFT, true, "AB/2=200 MN/2=10"},
        {WXK_RIGHT, false, "AB/2=1.5 MN/2=0.5"},
    };
    for (const Row& r : rows) {
        measuring.running = r.running;
        SendKey(List(), r.key);
        EXPECT_EQ(text(), wxString::FromUTF8(r.text)) << r.key << " running " << r.running;
        // The reload keeps the selection row chosen.
        EXPECT_EQ(List()->GetSelectedKind(), ROW_ELECTRODE_SELECTION);
    }
    InstrumentLocker lock(__FILE__, __LINE__);
    // The list showing the new position is not enough: the task's own selection must have moved as
    // well.
    EXPECT_EQ(Instrument::Get().GetTask()->GetUserSelection()->GetCurrent()->name, wxT("AB/2=1.5 MN/2=0.5"));
}

TEST_F(ProgressPageTest, HelpTopicFollowsTheSelectedRow)
{
    const int task = UseTask(ShippedProtocol("line64_internal.xml"), ShippedProtocol("line64_wenner.xml"), true);
    // The entry inserted last has the higher id and comes first in the list, so the "Selected"
    // entry stands at index 2 and the plain one at 3.
    Exec("INSERT INTO Log (TaskID,What) VALUES(" + std::to_string(task) + ",'plain entry');"
         "INSERT INTO Log (TaskID,What) VALUES(" + std::to_string(task) + ",'Selected mn=2 ab=10');");
    const StartCheckCall ready = [](Instrument&, bool, int) { return 0; };
    ScopedStartCheck scope(ready);
    Reload();
    // start, new station, "Selected mn=2 ab=10", "plain entry"
    struct Row {
        int index;
        int topic;
        const char* firstTitle;
    };
    // The topic depends on the row's text as well as its kind: both log rows have the plain kind,
    // yet the one that begins with "Selected" gives -1 and the other gives 3. So -1 is a topic
    // with help items of its own here and not a sign of failure.
    for (const Row& r : {Row{0, 0, "Start Measuring / No datapoints to measure / SAFETY SWITCH STOP"},
                         Row{1, 1, "Stations"}, Row{2, -1, "Measurement Selection"}, Row{3, 3, "Log Entries"}}) {
        List()->Select(r.index, true);
        Settle();
        EXPECT_EQ(List()->GetSelectedIndex(), r.index);
        EXPECT_EQ(List()->GetHelpTopic(), r.topic) << r.index;
        std::string title;
        ModalScript script;
        script.Then([&](wxDialog& d) {
            EXPECT_NE(dynamic_cast<ContextualHelpDialog*>(&d), nullptr);
            d.EndModal(wxID_OK);
        });
        script.Start();
        SendKey(List(), WXK_F9);
        Settle();
        EXPECT_TRUE(script.Done());
        EXPECT_EQ(ProgressList::GetHelpItems(r.topic).front().title, r.firstTitle);
    }
    EXPECT_EQ(ProgressList::GetHelpItems(0).size(), 8u);
    EXPECT_EQ(ProgressList::GetHelpItems(0)[3].picture, wxString(zelART_HELP_DIRTY_CONNECTOR));
}

// ---- Log options ------------------------------------------------------------------

TEST_F(ProgressPageTest, LogOptionsOfferWhatTheEntryNames)
{
    const int task = UseTask(ShippedProtocol("line64_internal.xml"), ShippedProtocol("line64_wenner.xml"), true);
    // Three entries for three menus. The newest names measure 12 and offers deleting after it, the
    // middle one has measure 0 and offers deleting in the whole task, and the oldest points to
    // dataset 77, whose name is looked up in Datasets for both of its commands.
    Exec("INSERT INTO Datasets (Id,Name) VALUES(77,'Measurement M3,...,M5 n=9');"
         "INSERT INTO Log (TaskID,What,MeasureID,EventClass,EventClassId) VALUES(" + std::to_string(task) +
         ",'dataset',0,2,'77');"
         "INSERT INTO Log (TaskID,What,MeasureID) VALUES(" + std::to_string(task) + ",'first',0);"
         "INSERT INTO Log (TaskID,What,MeasureID) VALUES(" + std::to_string(task) + ",'measured',12);");
    Reload();
    const int head = List()->GetInfoRowCount() + List()->GetActionRowCount();
    wxString after = GetStr(strid::DELETE_MEASUREMENTS_AFTER_M);
    after.Replace(wxT("[num]"), wxT("12"));
    struct Row {
        int index;
        std::map<int, wxString> entries;
    };
    const Row rows[] = {
        {head, {{ProgressList::kDeleteAfterCommand, after}}},
        {head + 1, {{ProgressList::kDeleteAfterCommand, GetStr(strid::DELETE_MEASUREMENTS_IN_TASK)}}},
        {head + 2,
         {{ProgressList::kUndeleteDatasetCommand, wxT("Undelete 'Measurement M3,...,M5 n=9'")},
          {ProgressList::kDeleteDatasetCommand, wxT("Delete 'Measurement M3,...,M5 n=9'")}}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.index);
        List()->Select(r.index, true);
        Settle();
        ModalScript script;
        script.Then([&](wxDialog& d) {
            auto* menu = dynamic_cast<OptMenu*>(&d);
            ASSERT_NE(menu, nullptr);
            EXPECT_EQ(menu->GetTitle(), GetStr(strid::LOG_OPTIONS));
            // All three commands are asked for on each row. One that is not expected must have an
            // empty label, so an entry offered in the wrong place fails too.
            for (int id : {ProgressList::kDeleteAfterCommand, ProgressList::kUndeleteDatasetCommand,
                           ProgressList::kDeleteDatasetCommand}) {
                const auto e = r.entries.find(id);
                // Entries show as action rows.
                EXPECT_EQ(menu->GetItemLabel(id),
                          e == r.entries.end() ? wxString() : wxT("< ") + e->second + wxT(" >"))
                    << id;
            }
            d.EndModal(wxID_CANCEL);
        });
        script.Start();
        SendKey(List(), WXK_F11);
        Settle();
        EXPECT_TRUE(script.Done());
    }
    // No menu on an action row, nor while measuring.
    for (bool running : {false, true}) {
        measuring.running = running;
        List()->Select(running ? head : 0, true);
        Settle();
        const bool modalBefore = ActiveModal() != nullptr;
        // Queued before the key is sent. If a menu did open, its own event loop would run this,
        // report the failure and close it, so the test can't get stuck.
        wxTheApp->CallAfter([] {
            if (wxDialog* d = ActiveModal()) {
                ADD_FAILURE() << "a menu opened";
                d->EndModal(wxID_CANCEL);
            }
        });
        SendKey(List(), WXK_F11);
        Settle();
        EXPECT_FALSE(modalBefore);
    }
}

TEST_F(ProgressPageTest, DeletingAfterAMeasureLeavesTheLaterDatapointsOut)
{
    const int task = UseTask(ShippedProtocol("line64_internal.xml"), ShippedProtocol("line64_wenner.xml"), true);
    const std::string t = std::to_string(task);
    // Three datapoints measured by measures 11 to 14 (each by two of them).
    std::string sql = "BEGIN;";
    for (int m = 11; m <= 14; ++m)
        sql += "INSERT INTO Measures (ID,StationID) VALUES(" + std::to_string(m) + ",1);";
    // Each datapoint is measured by two neighbouring measures, and the cut after 12 goes through
    // the middle one: 900002 keeps its pair with 12 and loses the one with 13. Of the six pairs,
    // three stay ready (11, 12, 12) and three go out (13, 13, 14).
    const int pairs[][2] = {{900001, 11}, {900001, 12}, {900002, 12}, {900002, 13}, {900003, 13}, {900003, 14}};
    // Ids above 900000 keep these datapoints apart from those of the task's protocol, and the
    // counts below filter on that.
    for (int dp : {900001, 900002, 900003})
        sql += "INSERT INTO DP_ABMN (ID,TaskID,Ready) VALUES(" + std::to_string(dp) + "," + t + ",1);";
    for (const auto& p : pairs) {
        const std::string dp = std::to_string(p[0]), m = std::to_string(p[1]);
        sql += "INSERT INTO DPV (TaskID,MeasureID,DPID,DataValue) VALUES(" + t + "," + m + "," + dp + ",1);";
        sql += "INSERT INTO DP_MEASURE (DPID,MeasureID,Ready) VALUES(" + dp + "," + m + ",1);";
    }
    sql += "INSERT INTO Log (TaskID,What,MeasureID) VALUES(" + t + ",'measured',12);COMMIT;";
    Exec(sql);
    ChooseOnNewestLogRow(ProgressList::kDeleteAfterCommand);
    // Pairs of measures 13 and 14 are out, those of 11 and 12 stay.
    EXPECT_EQ(survey->Count("SELECT COUNT(*) FROM DP_MEASURE WHERE DPID>900000 AND Ready=0 AND MeasureID>12"), 3);
    EXPECT_EQ(survey->Count("SELECT COUNT(*) FROM DP_MEASURE WHERE DPID>900000 AND Ready=1 AND MeasureID<=12"), 3);
    // Counts the ready pairs without regard to the measure. With three on the right side of the
    // cut already found, a total of three means none beyond it is left.
    EXPECT_EQ(survey->Count("SELECT COUNT(*) FROM DP_MEASURE WHERE DPID>900000 AND Ready=1"), 3);
    // The focus is back on the list.
    EXPECT_TRUE(Until([&] { return wxWindow::FindFocus() == List(); }, std::chrono::seconds(5)));
}

TEST_F(ProgressPageTest, LogOptionsOnATaskWhoseProtocolDidNotLoad)
{
    // Protocols that do not come up.
    struct NoProtocols : TaskObjectFactory {
        // Taken when the object is made, before it is installed itself. Asked for later, the call
        // would return this factory, and the spread and station functions would call themselves
        // without end.
        TaskObjectFactory* real = GetTaskObjectFactory();
        ISpread* CreateSpread() override { return real->CreateSpread(); }
        IProtocol* CreateProtocol(const wxString&) override { return nullptr; }
        IStation* CreateStation() override { return real->CreateStation(); }
    } factory;
    // Has to be installed before UseTask, which creates the task and asks for its protocol.
    ScopedTaskObjectFactory factoryScope(factory);
    const int task = UseTask(ShippedProtocol("line64_internal.xml"), ShippedProtocol("line64_wenner.xml"), true);
    {
        InstrumentLocker lock(__FILE__, __LINE__);
        ASSERT_EQ(Instrument::Get().GetTask()->GetProtocol(), nullptr);
    }
    Exec("INSERT INTO Log (TaskID,What,MeasureID) VALUES(" + std::to_string(task) + ",'measured',0);");
    // No result is compared afterwards: the point is that the command gets through on a task with
    // a null protocol, and the helper checks that the menu opened and closed.
    ChooseOnNewestLogRow(ProgressList::kDeleteAfterCommand);
}

// ---- Start and pause ----------------------------------------------------------------

class ProgressStartTest : public ProgressPageTest {
protected:
    void SetUp() override
    {
        ProgressPageTest::SetUp();
        // A failed assertion in the base SetUp ends only that function, so it is asked for here
        // before the survey's threads are started.
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(survey->StartThreads());
        // A data card with room.
        m_prevFree = g_freeSpaceQuerySeam.Set(&PlentyOfSpace);
    }
    void TearDown() override
    {
        g_freeSpaceQuerySeam.Set(m_prevFree);
        ProgressPageTest::TearDown();
    }
    // Answers 8 GiB for any path, so a start does not depend on the disk of the machine running
    // the test. The number is 8589934592, too large for 32 bits, which is why the 8 is widened
    // before it is shifted.
    static bool PlentyOfSpace(const wxString&, std::int64_t* freeBytes)
    {
        *freeBytes = std::int64_t(8) << 30;
        return true;
    }
    FreeSpaceQuery m_prevFree = nullptr;
    // Counts the sessions of all tasks, unlike the count in HandOff, which is limited to the task
    // handed over.
    int Sessions() { return survey->Count("SELECT COUNT(*) FROM Sessions"); }
    void SetMode(int mode)
    {
        InstrumentLocker lock(__FILE__, __LINE__);
        Instrument::Get().GetAcqSettings()->MeasureMode = mode;
        // The mode is saved in the same locked step, so the settings in memory and those in the
        // database do not differ when the start reads them.
        Instrument::Get().SaveAcqSettings(-1);
    }
    // Fails and closes any dialog that opens.
    static void NoDialog()
    {
        // To be called before the key is sent. It looks once, when events are next handled, and a
        // modal dialog opened by the key would handle it in its own loop and so be closed.
        wxTheApp->CallAfter([] {
            if (wxDialog* d = ActiveModal()) {
                ADD_FAILURE() << "a dialog opened: " << d->GetTitle().utf8_string();
                d->EndModal(wxID_CANCEL);
            }
        });
    }
};

TEST_F(ProgressStartTest, ReturnOnStartWarnsFirstThenStoresTheSessionBeforeTheRequest)
{
    Reload();
    ASSERT_EQ(List()->GetSelectedKind(), ROW_START_MEASURING) << Head();
    const int before = Sessions();
    // Emptied first, so a text found later must have come from the start under test.
    Frame()->SetStatusText(wxString(), 0);

    // Declined: nothing at all.
    ModalScript decline;
    decline.Then([](wxDialog& d) {
        EXPECT_NE(dynamic_cast<ElectricWarningDialog*>(&d), nullptr);
        d.EndModal(wxID_CANCEL);
    });
    decline.Start();
    SendKey(List(), WXK_RETURN);
    Settle();
    EXPECT_TRUE(decline.Done());
    // The warning comes before anything is stored. If the session were written first, declining
    // would leave one behind that was never measured.
    EXPECT_EQ(Sessions(), before);
    EXPECT_TRUE(measuring.handed.empty());
    EXPECT_EQ(Frame()->GetStatusBar()->GetStatusText(0), wxString());

    // Confirmed with F10.
    ModalScript confirm;
    confirm.Then([](wxDialog& d) { d.EndModal(wxID_OK); });
    confirm.Start();
    SendKey(List(), WXK_F10);
    Settle();
    EXPECT_TRUE(confirm.Done());
    ASSERT_EQ(measuring.handed.size(), 1u);
    const auto& h = measuring.handed[0];
    EXPECT_EQ(h.taskId, survey->TaskId());
    EXPECT_GT(h.stationId, 0);
    EXPECT_GT(h.sessionId, 0);
    // The task had no session before, so 1 means that its row was already in the database when the
    // request went out. The recorder took the number during the call, which is what proves the
    // order.
    EXPECT_EQ(h.sessions, 1);
    EXPECT_GT(h.settingsRows, 0);
    EXPECT_EQ(Sessions(), before + 1);
    EXPECT_EQ(Frame()->GetStatusBar()->GetStatusText(0), GetStr(strid::PREPARING_TO_MEASURE));

    // The main window's road: the same start, no status text.
    Frame()->SetStatusText(wxString(), 0);
    ModalScript again;
    again.Then([](wxDialog& d) { d.EndModal(wxID_OK); });
    again.Start();
    EXPECT_TRUE(StartMeasuringFromWindow(Frame()));
    EXPECT_TRUE(again.Done());
    EXPECT_EQ(measuring.handed.size(), 2u);
    EXPECT_EQ(Sessions(), before + 2);
    EXPECT_EQ(Frame()->GetStatusBar()->GetStatusText(0), wxString());
}

TEST_F(ProgressStartTest, SelfPotentialOnlyStartsWithoutAWarning)
{
    SetMode(3);
    Reload();
    ASSERT_EQ(List()->GetSelectedKind(), ROW_START_MEASURING) << Head();
    // Goes before the key. The recorded hand-off below then shows that the start went through in
    // mode 3 without waiting for an answer.
    NoDialog();
    SendKey(List(), WXK_RETURN);
    Settle();
    EXPECT_EQ(measuring.handed.size(), 1u);
}

TEST_F(ProgressStartTest, WhileMeasuringReturnAndF10OpenThePause)
{
    // Both are needed: the flag is the answer of the measuring side, while the replaced check is
    // what makes the list show the stop row.
    measuring.running = true;
    const StartCheckCall running = [](Instrument&, bool, int) { return kStartMeasureRunning; };
    ScopedStartCheck scope(running);
    Reload();
    ASSERT_EQ(List()->GetSelectedKind(), ROW_STOP_MEASURING);
    for (int key : {WXK_RETURN, WXK_F10}) {
        ModalScript script;
        script.Then([](wxDialog& d) {
            EXPECT_NE(dynamic_cast<PauseDialog*>(&d), nullptr);
            // Cancelling leaves the measuring as it was, so the second key finds the same
            // condition as the first.
            d.EndModal(wxID_CANCEL);
        });
        script.Start();
        SendKey(List(), key);
        Settle();
        EXPECT_TRUE(script.Done()) << key;
    }
    EXPECT_TRUE(measuring.handed.empty());
}

// ---- New station ------------------------------------------------------------------

TEST_F(ProgressPageTest, NewStationStoresTheChosenPositionWithoutHoldingTheInstrument)
{
    const StartCheckCall ready = [](Instrument&, bool, int) { return 0; };
    ScopedStartCheck scope(ready);
    ScriptedStationDialog dialog;
    ScopedNewStationDialog dialogScope(dialog);
    dialog.choice.spreadPositionId = 1;
    dialog.choice.position = GridPoint(16, 0, 0);
    // A worker takes the instrument while the dialog is open.
    bool workerGotIt = false;
    dialog.whileOpen = [&] {
        // The lock belongs to a thread, so only another thread can show that it is free. Were it
        // held during the dialog, the worker would wait for it and the join would not return.
        std::thread worker([&] {
            InstrumentLocker lock(__FILE__, __LINE__);
            workerGotIt = true;
        });
        worker.join();
    };
    Reload();
    const auto stations = [&] {
        return survey->Count("SELECT COUNT(*) FROM Stations WHERE TaskID=" + std::to_string(survey->TaskId()));
    };
    const int before = stations();
    ASSERT_EQ(List()->GetRowKind(1), ROW_NEW_STATION) << Head();
    List()->Select(1, true);
    Settle();

    struct Row {
        const char* name;
        bool accept;
        bool switchTask;
        int added;
    };
    // In the last round the active task changes while the dialog is open. The answer was meant for
    // the old task, so nothing may be stored, although the dialog was accepted; the count looks at
    // the old task's stations.
    const Row rows[] = {{"cancel", false, false, 0}, {"accept", true, false, 1}, {"task changed", true, true, 0}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        dialog.accept = r.accept;
        const int count = stations();
        // Replaces the worker of the first two rounds. UseTask takes the instrument lock itself,
        // on the thread that opened the dialog.
        if (r.switchTask)
            dialog.whileOpen = [&] {
                UseTask(ShippedProtocol("line64_internal.xml"), ShippedProtocol("line64_wenner.xml"), true);
            };
        // A nested lock would be reported through the log.
        LogCapture log;
        List()->Select(1, true);
        Settle();
        SendKey(List(), WXK_RETURN);
        Settle();
        EXPECT_EQ(stations(), count + r.added);
        EXPECT_FALSE(log.Contains("Dead lock")) << log.Text();
    }
    EXPECT_EQ(dialog.runs, 3);
    EXPECT_TRUE(dialog.lockFree);
    EXPECT_TRUE(workerGotIt);
    // The survey's task already has a station, so the dialog must not be told that this is the
    // first.
    EXPECT_FALSE(dialog.first);
    EXPECT_EQ(stations(), before + 1);
    // The newest log row of the first task says where.
    {
        InstrumentLocker lock(__FILE__, __LINE__);
        Project* p = InstrumentProject();
        // The last round left another task active, and the list shows only the log of the active
        // one. The first task is made active again so that its newest entry can be read.
        Task* t = new Task(p, survey->TaskId());
        p->SetActiveTask(*t);
        Instrument::Get().SetTask(t);
    }
    Reload();
    wxString text = GetStr(strid::CREATED_NEW_STATION_AT);
    text.Replace(wxT("[pos]"), wxString::FromUTF8(GridPoint(16, 0, 0).ToString()));
    const int head = List()->GetInfoRowCount() + List()->GetActionRowCount();
    EXPECT_EQ(List()->OnGetItemText(head, 1), text);
}

TEST_F(ProgressPageTest, WithoutAnInstalledDialogTheRollAlongDialogOpensAndEscapeStoresNothing)
{
    const int before = survey->Count("SELECT COUNT(*) FROM Stations");
    bool wasStationDialog = false;
    ModalScript script;
    script.Then([&](wxDialog& d) {
        wasStationDialog = dynamic_cast<NewStationDlg*>(&d) != nullptr;
        // Escape is sent as a key instead of ending the dialog from outside, so the dialog's own
        // handling has to turn it into a cancel.
        SendKey(&d, WXK_ESCAPE);
    });
    script.Start();
    List()->CreateNewStation();
    Settle();
    EXPECT_TRUE(script.Done());
    EXPECT_TRUE(wasStationDialog);
    EXPECT_EQ(survey->Count("SELECT COUNT(*) FROM Stations"), before);
}

// ---- Page -------------------------------------------------------------------------

TEST_F(ProgressPageTest, SpreadLineShowsTheStationTheExtentAndTheCables)
{
    // Expected from the spread file and the task's spacing.
    double spacing = 0;
    std::vector<double> xs;
    std::string cables;
    {
        InstrumentLocker lock(__FILE__, __LINE__);
        Task* task = Instrument::Get().GetTask();
        // One grid step measured in world units. The expected extent is built on this, so the test
        // holds for whatever spacing the survey's task has.
        spacing = task->GridToWorld(GridPoint(1, 0, 0)).x - task->GridToWorld(GridPoint(0, 0, 0)).x;
    }
    const std::string file = Slurp(ShippedProtocol("line64_internal.xml"));
    const std::regex cable("<Cable>\\s*<Name>([^<]*)</Name>");
    // The remote cable carries no electrode of a four-electrode line array:
    // it is not in use.
    for (auto it = std::sregex_iterator(file.begin(), file.end(), cable); it != std::sregex_iterator(); ++it)
        if ((*it)[1].str() != "Remote")
            cables += (*it)[1].str() + " ";
    ASSERT_GT(spacing, 0);
    page->UpdateSpreadInfo();
    const wxString label = page->GetSpreadInfo()->GetLabel();
    // The zero character switches off the escape handling of wxSplit, so a backslash in the label
    // would be taken as it is.
    const wxArrayString lines = wxSplit(label, '\n', '\0');
    ASSERT_EQ(lines.size(), 2u) << label;
    // Each name in the expected text is followed by a space, the last one too, so the label must
    // end in one as well.
    EXPECT_EQ(lines[1].utf8_string(), wxString(GetStr(strid::CABLES_IN_USE)).utf8_string() + ": " + cables);
    // 64 electrodes on a line from the station at 0: 0 to 63 grid steps.
    const std::string extent = WorldPoint(0, 0, 0).ToString() + " to " + WorldPoint(63 * spacing, 0, 0).ToString();
    EXPECT_NE(lines[0].utf8_string().find(extent), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].utf8_string().find(GridPoint(0, 0, 0).ToString()), std::string::npos);

    // With no use still to come (a run that is done, a program just started,
    // before the protocol was walked) the cables are still the survey's; a
    // cable the operator excluded is not.
    auto cablesLine = [this] {
        page->UpdateSpreadInfo();
        const wxArrayString shown = wxSplit(page->GetSpreadInfo()->GetLabel(), '\n', '\0');
        return shown.empty() ? std::string() : shown.Last().utf8_string();
    };
    const std::string head = wxString(GetStr(strid::CABLES_IN_USE)).utf8_string() + ": ";
    {
        InstrumentLocker lock(__FILE__, __LINE__);
        auto* spread = dynamic_cast<Spread*>(Instrument::Get().GetSpread());
        ASSERT_NE(spread, nullptr);
        // With the counters at zero the spread shows no electrode still to be used, and the line
        // must nevertheless name the same cables as before.
        spread->ResetCounters();
    }
    EXPECT_EQ(cablesLine(), head + cables);
    {
        InstrumentLocker lock(__FILE__, __LINE__);
        auto* spread = dynamic_cast<Spread*>(Instrument::Get().GetSpread());
        ASSERT_NE(spread, nullptr);
        for (SpreadItem* child : spread->GetChildren())
            if (child->GetName() == wxT("Cable 2"))
                child->SetElectrodesExclude(EXCLUDE_BY_USER);
    }
    std::string without = cables;
    // Eight characters: the seven of the name and the space after it, so the remaining names keep
    // their single spaces.
    without.erase(without.find("Cable 2 "), 8);
    EXPECT_EQ(cablesLine(), head + without);

    // A finished analysis refreshes the line, not the list.
    WithoutTask();
    // WithoutTask does not reload the list, so its old rows are still there. If the finished
    // analysis loaded the list, the rows would shrink to those of an instrument with no task and
    // the count would change.
    const int rows = List()->GetRowCount();
    page->OnAnalysisReady(1);
    EXPECT_EQ(page->GetSpreadInfo()->GetLabel().utf8_string(), "No spread info");
    EXPECT_EQ(List()->GetRowCount(), rows);
    // A new task while the page is hidden leaves the list as it was.
    page->Hide();
    page->DoOnNewTask();
    EXPECT_EQ(List()->GetRowCount(), rows);
    page->Show();
    const StartCheckCall noTask = [](Instrument&, bool, int) { return kStartNoTask; };
    ScopedStartCheck scope(noTask);
    // The same call as above, now with the page visible: this time the list is loaded and its
    // first row becomes the way to a task.
    page->DoOnNewTask();
    EXPECT_EQ(List()->GetRowKind(0), ROW_NO_TASK);
}

TEST_F(ProgressPageTest, ThePageInEveryLanguageFitsTheScreen)
{
    for (const char* lang : kAllLanguages) {
        SCOPED_TRACE(lang);
        ASSERT_TRUE(SetLanguage(StringToLanguageCode(wxString(lang))));
        // Both the line and the rows keep texts made in the earlier language, so they are built
        // again before anything is measured.
        page->UpdateSpreadInfo();
        Reload();
        Frame()->Layout();
        Settle();
        // The spread line wraps within the screen and its panel.
        wxStaticText* info = page->GetSpreadInfo();
        EXPECT_LE(info->GetSize().x, 630) << info->GetLabel();
        // The best height is used because it grows with each wrapped line, while the actual size
        // could be held down by the panel.
        EXPECT_LE(info->GetBestSize().y, 52) << info->GetLabel();
        // Row texts within the event column.
        wxClientDC dc(List());
        dc.SetFont(List()->GetFont());
        // Every text is measured with the action markers round it, including those the list shows
        // as plain messages, which makes the limit slightly stricter for these.
        for (int id : {strid::START_MEASURING_LABEL, strid::STOP_MEASURING_LABEL, strid::ERROR_NO_TASK_LABEL,
                       strid::SAFETY_SWITCH_STOP, strid::NO_DATA_POINTS_TO_MEASURE, strid::CREATE_NEW_STATION_LABEL,
                       strid::LOG_UNREADABLE})
            EXPECT_LE(dc.GetTextExtent(ActionRow(id)).x + 16, 540) << GetStr(id);
        if (std::string(lang) == "eng" || std::string(lang) == "fin")
            SaveScreenshot(Frame(), wxString::Format("%s/progress_%s.png", KORVALIN_BINARY_DIR, lang));
    }
}

// ---- Start-measurement dialog -------------------------------------------------------

TEST_F(ProgressPageTest, StartMeasurementDialogShowsFixedTextsAndEndsWithItsButtons)
{
    for (const char* lang : kAllLanguages) {
        SCOPED_TRACE(lang);
        ASSERT_TRUE(SetLanguage(StringToLanguageCode(wxString(lang))));
        for (int button : {wxID_OK, wxID_CANCEL}) {
            // Made anew for each language and button, after the language is set, since its texts
            // have to come out in that language and each dialog is ended once.
            StartMesaureDialog dialog(Frame());
            EXPECT_EQ(dialog.GetTitle(), GetStr(strid::START_MEASURE_DIALOG_TITLE));
            ModalScript script;
            script.Then([&](wxDialog& d) {
                auto text = [&](int id) { return static_cast<wxStaticText*>(d.FindWindow(id))->GetLabel(); };
                // These values are the same in every language, unlike the title and the button
                // labels, which are compared through GetStr.
                EXPECT_EQ(text(StartMesaureDialog::kSpacingId), wxT("X:   10  Y:  110 [m]"));
                EXPECT_EQ(text(StartMesaureDialog::kMidpointId), wxT("X: 3500  Y: 2700 [m]"));
                auto* test = static_cast<wxChoice*>(d.FindWindow(StartMesaureDialog::kElectrodeTestId));
                EXPECT_EQ(test->GetStringSelection(), GetStr(strid::WORD_NO));
                EXPECT_EQ(test->GetCount(), 3u);
                auto* current = static_cast<wxChoice*>(d.FindWindow(StartMesaureDialog::kMinCurrentId));
                // No current is chosen at first, although the list is filled: twelve entries, from
                // index 0 with 1 mA to index 11 with 2500 mA.
                EXPECT_EQ(current->GetSelection(), wxNOT_FOUND);
                ASSERT_EQ(current->GetCount(), 12u);
                EXPECT_EQ(current->GetString(0), wxT("1    mA"));
                EXPECT_EQ(current->GetString(11), wxT("2500 mA"));
                EXPECT_EQ(static_cast<wxButton*>(d.FindWindow(wxID_OK))->GetLabel(),
                          GetStr(strid::START_MEASURING_LABEL));
                // An empty list means that no control has its text cut off; otherwise the failure
                // names the ones that do.
                EXPECT_EQ(Clipped(&d), std::vector<std::string>{});
                if (button == wxID_OK && (std::string(lang) == "eng" || std::string(lang) == "ger"))
                    SaveScreenshot(&d, wxString::Format("%s/start_measure_%s.png", KORVALIN_BINARY_DIR, lang));
                Click(&d, button);
            });
            script.Start();
            // The script must already be running, because this call returns only when the click
            // inside it ends the dialog. The result has to be the id of the button that was
            // clicked.
            EXPECT_EQ(dialog.ShowModal(), button);
            EXPECT_TRUE(script.Done());
        }
    }
}
