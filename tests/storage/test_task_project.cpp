// Tasks, sessions and measures of a project, and the raw-file names.

#include <filesystem>
#include <map>
#include <random>

#include "storage/settings.h"
#include "support/log_capture.h"
#include "storage/system.h"
#include "task_test_env.h"

namespace korvalin::test {
namespace {

using TaskProjectTest = TaskStorageTest;

// Gives a task that is not in a project yet. InsertTask or SaveObject has to store it before it
// has an id.
Task NamedTask(const wxString& name, const WorldPoint& spacing = WorldPoint(1, 1, 1))
{
    Task t;
    t.SetName(name);
    t.SetSpacing(spacing);
    return t;
}

TEST_F(TaskProjectTest, InsertedTasksGetNumberedUniqueNames)
{
    // Equal names are told apart by a number added on insert: the first Line becomes Line_1, the
    // second Line_2. A task without a name is called Task and numbered in the same manner.
    Task line = NamedTask(wxT("Line"));
    Task line2 = NamedTask(wxT("Line"));
    Task unnamed = NamedTask(wxString());
    Task unnamed2 = NamedTask(wxString());
    // A name with a quote is stored as it is, not spliced into the SQL text.
    Task quoted = NamedTask(wxT("O'Brien \"x\"; DROP TABLE Tasks;--"));
    EXPECT_GT(m_project->InsertTask(line, false), 0);
    EXPECT_GT(m_project->InsertTask(line2, false), 0);
    EXPECT_GT(m_project->InsertTask(unnamed, false), 0);
    EXPECT_GT(m_project->InsertTask(unnamed2, false), 0);
    EXPECT_GT(m_project->InsertTask(quoted, false), 0);
    // The second form names the same way.
    EXPECT_GT(m_project->InsertTask(wxT("Line"), false, WorldPoint(2, 2, 1), 7), 0);

    RawDb db(DbPath("p1"));
    // Ordered by id, the rows come back in the order of the inserts. The last one, Line_3, shows
    // that both forms of InsertTask count in the same series.
    const auto rows = db.Rows("SELECT Name FROM Tasks ORDER BY ID;");
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[0][0], "Line_1");
    EXPECT_EQ(rows[1][0], "Line_2");
    EXPECT_EQ(rows[2][0], "Task 1");
    EXPECT_EQ(rows[3][0], "Task 2");
    EXPECT_EQ(rows[4][0], "O'Brien \"x\"; DROP TABLE Tasks;--_1");
    EXPECT_EQ(rows[5][0], "Line_3");
    // The object keeps its own name and takes the new id.
    EXPECT_EQ(line.GetName(), wxT("Line"));
    // The first task inserted has the lowest id in the table, which is how its id is checked
    // without assuming a start value.
    EXPECT_EQ(line.GetID(), std::stoi(db.Scalar("SELECT MIN(ID) FROM Tasks;")));
    EXPECT_EQ(m_project->GetTaskCount(), 6);
}

TEST_F(TaskProjectTest, InsertTaskWritesSettingsIntoThatProjectAndTheSystemDefaults)
{
    // The instrument is on another project: the task's settings must still
    // go into the project it is inserted into.
    auto other = MakeProject("other");
    // Points the instrument elsewhere, so code that takes the project from the instrument instead
    // of the one InsertTask was called on would write into the wrong file.
    m_instrument.project = other.get();

    Task task = NamedTask(wxT("Profile"), WorldPoint(2.5, 0.5, 0));
    task.SetSpreadFile(wxT("/xml/spread 4x21.xml"));
    task.SetProtocolFile(wxT("/xml/wenner.xml"));
    task.SetBaseReference(WorldPoint(100, 200, 3));
    const int id = m_project->InsertTask(task, false);
    ASSERT_GT(id, 0);

    // Built from the project and the id, this object reads what was stored, not what the first
    // object still holds in memory.
    Task loaded(m_project.get(), id);
    EXPECT_EQ(loaded.GetName(), wxT("Profile_1"));
    EXPECT_EQ(loaded.GetSpreadFile(), wxT("/xml/spread 4x21.xml"));
    EXPECT_EQ(loaded.GetProtocolFile(), wxT("/xml/wenner.xml"));
    EXPECT_DOUBLE_EQ(loaded.GetSpacing().x, 2.5);
    EXPECT_DOUBLE_EQ(loaded.GetSpacing().y, 0.5);
    EXPECT_DOUBLE_EQ(loaded.GetSpacing().z, 1.0);  // a zero z spacing is never kept
    EXPECT_DOUBLE_EQ(loaded.GetBaseReference().x, 100);
    EXPECT_DOUBLE_EQ(loaded.GetBaseReference().z, 3);

    RawDb otherDb(DbPath("other"));
    // The other project has no TaskSettings table at all, which is stricter than finding it empty:
    // nothing has even begun to write settings there.
    EXPECT_EQ(otherDb.Scalar("SELECT COUNT(*) FROM sqlite_master WHERE name='TaskSettings';"), "0");

    // The defaults for the next new task are those of this one.
    Task fresh;
    // Reads the defaults from the system database, not from the project. Inserting the task has to
    // have stored them there as a side effect.
    fresh.LoadDefaultsFromSystemDB();
    EXPECT_EQ(fresh.GetSpreadFile(), wxT("/xml/spread 4x21.xml"));
    EXPECT_DOUBLE_EQ(fresh.GetSpacing().x, 2.5);
    // Values passed in explicitly win over the defaults: the new task gets s.xml although the
    // default spread file is still that of the task before.
    const int created = m_project->CreateNewTask(wxT("Next"), wxT("s.xml"), wxT("p.xml"), false,
                                                 WorldPoint(5, 5, 5), 1001, WorldPoint());
    Task next(m_project.get(), created);
    EXPECT_EQ(next.GetSpreadFile(), wxT("s.xml"));
    EXPECT_EQ(next.GetArrayCode(), 1001);
    EXPECT_EQ(next.GetMeasuringMode(), 3);
}

TEST_F(TaskProjectTest, ActivatingTasks)
{
    Task a = NamedTask(wxT("A"));
    Task b = NamedTask(wxT("B"));
    const int idA = m_project->InsertTask(a, true);
    // Activating the second task must switch the first one off. The query below joins the ids of
    // all active rows, so two active tasks would show up as two ids.
    const int idB = m_project->InsertTask(b, true);
    ASSERT_GT(idB, idA);

    RawDb db(DbPath("p1"));
    EXPECT_EQ(db.Scalar("SELECT group_concat(ID) FROM Tasks WHERE Active<>0;"), std::to_string(idB));
    // The active id is cached in a static of Project, so it is shared by all project objects and
    // has to follow each successful change.
    EXPECT_EQ(Project::GetCachedActiveTaskID(), idB);
    EXPECT_EQ(m_measureMgr.tasks, (std::vector<int>{idA, idB}));
    EXPECT_EQ(m_project->GetActiveTaskName(), wxT("B_1"));

    // An unknown id changes nothing and tells nobody.
    EXPECT_FALSE(m_project->SetActiveTask(idB + 100));
    EXPECT_EQ(db.Scalar("SELECT group_concat(ID) FROM Tasks WHERE Active<>0;"), std::to_string(idB));
    EXPECT_EQ(m_measureMgr.tasks.size(), 2u);

    EXPECT_TRUE(m_project->SetActiveTask(a));
    EXPECT_TRUE(a.IsActive());
    EXPECT_EQ(db.Scalar("SELECT group_concat(ID) FROM Tasks WHERE Active<>0;"), std::to_string(idA));
    EXPECT_EQ(m_measureMgr.tasks.back(), idA);

    // Without the cache the newest active row answers.
    Project::SetCachedActiveTaskID(-1);
    EXPECT_EQ(m_project->GetActiveTaskID(), idA);
}

TEST_F(TaskProjectTest, TaskWhoseActivationFailsIsNotStoredEither)
{
    Task a = NamedTask(wxT("A"));
    const int idA = m_project->InsertTask(a, true);
    ASSERT_GT(idA, 0);
    // Closes the project's connection before the file is changed from outside. The next insert
    // opens it again and meets the trigger.
    m_project->CloseDB();
    {
        // Switching the other tasks off fails.
        RawDb db(DbPath("p1"));
        // The trigger refuses just the switch to inactive. Inserting B is allowed, and the failure
        // comes when A is to be switched off, so the rest of the insert has to be undone.
        db.Exec("CREATE TRIGGER KeepActive BEFORE UPDATE OF Active ON Tasks WHEN NEW.Active = 0 "
                "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    }
    // Settings live in a table of their own, so the count before and after shows whether the
    // failed task left any behind.
    const std::string settingsBefore = RawDb(DbPath("p1")).Scalar("SELECT count(*) FROM TaskSettings;");

    Task b = NamedTask(wxT("B"));
    korvalin::test::LogCapture said;
    const int idB = m_project->InsertTask(b, true);
    const std::string err = said.Text();

    // A failure result: nothing of the task is in the file.
    EXPECT_EQ(idB, -1);
    EXPECT_NE(err.find("refused"), std::string::npos) << err;
    // The object must not keep the id of a row that was rolled back. A stays active in the table
    // and in the cache, and the measure manager hears of nothing new.
    EXPECT_EQ(b.GetID(), -1);
    RawDb db(DbPath("p1"));
    EXPECT_EQ(db.Scalar("SELECT group_concat(Name) FROM Tasks;"), "A_1");
    EXPECT_EQ(db.Scalar("SELECT group_concat(ID) FROM Tasks WHERE Active<>0;"), std::to_string(idA));
    EXPECT_EQ(db.Scalar("SELECT count(*) FROM TaskSettings;"), settingsBefore);
    EXPECT_EQ(m_measureMgr.tasks, (std::vector<int>{idA}));
    EXPECT_EQ(m_project->GetActiveTaskID(), idA);
}

// Every file in a folder with its bytes.
std::map<std::string, std::string> FolderBytes(const std::string& folder)
{
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
        if (e.is_regular_file())
            out[e.path().string()] = ReadTextFile(e.path().string());
    return out;
}

TEST_F(TaskProjectTest, DamagedProjectIsReportedReadableAndNeverWritten)
{
    Task task = NamedTask(wxT("Kept"));
    const int taskId = m_project->InsertTask(task, true);
    ASSERT_GT(taskId, 0);
    // The file is overwritten below, so the project's own connection must be closed first and the
    // data be complete on disk.
    m_project->CloseDB();
    {
        // Enough measured values to fill many pages behind the small tables.
        RawDb db(DbPath("p1"));
        // The recursive query counts from 1 to 6000 and stores half of each number, which fills
        // the table in a single statement.
        db.Exec("INSERT INTO DPV (TaskID, MeasureID, DataValue) WITH RECURSIVE c(x) AS "
                "(SELECT 1 UNION ALL SELECT x+1 FROM c WHERE x < 6000) SELECT 1, x, x * 0.5 FROM c;");
    }
    // The last pages (values) become random bytes; the first pages, with the
    // schema and the task, stay sound, so the file opens and inserts into
    // the small tables would still succeed.
    std::string bytes = ReadTextFile(DbPath("p1"));
    const size_t page = 4096;
    // More than 30 pages make sure that the eight to be overwritten lie well behind the small
    // tables at the start of the file.
    ASSERT_GT(bytes.size(), 30 * page);
    // A fixed seed gives the same random bytes in each run, so the test sees the same damage every
    // time.
    std::mt19937 random(16);
    for (size_t i = bytes.size() - 8 * page; i < bytes.size(); ++i)
        bytes[i] = char(random());
    WriteTextFile(DbPath("p1"), bytes);
    // Taken after the damage and before the project is opened, so later differences come from the
    // project's own handling.
    const auto before = FolderBytes(m_dir.File("projects/p1"));

    // A new object opens the file in its damaged state and has to notice the damage by itself.
    Project damaged;
    damaged.SetFolder(wxString::FromUTF8(m_dir.File("projects/p1")));
    korvalin::test::LogCapture said;
    damaged.GetDB();
    wxString problem;
    const bool isDamaged = damaged.IsDamaged(&problem);
    // The pages of the small tables are sound, so these inserts would work if they were tried.
    // They must be refused because the project is damaged: both return -1 and no measure is
    // reported.
    const int session = damaged.InsertSession(taskId);
    const int measure = damaged.InsertMeasure(1, task);
    TaskArray tasks;
    const int listed = damaged.GetTasks(tasks, false);
    const std::string err = said.Text();

    EXPECT_TRUE(isDamaged);
    EXPECT_NE(problem.Find(wxT("is damaged")), wxNOT_FOUND) << problem;
    EXPECT_NE(err.find(DbPath("p1") + " is damaged"), std::string::npos) << err;
    EXPECT_NE(err.find("Session not stored"), std::string::npos) << err;
    EXPECT_EQ(session, -1);
    EXPECT_EQ(measure, -1);
    EXPECT_TRUE(m_dataMgr.measures.empty());
    // What SQLite can read stays readable.
    ASSERT_EQ(listed, 1);
    EXPECT_EQ(tasks[0].GetName(), wxT("Kept_1"));
    // The value 3 is SQLite's level EXTRA. The setting belongs to the connection, not the file, so
    // a damaged project needs it set on opening like any other.
    EXPECT_EQ(damaged.GetDB().ExecuteScalar("PRAGMA synchronous;"), 3);  // durable like every connection
    // Closed before the comparison, so that files the open connection may hold beside the database
    // do not count as a difference.
    damaged.CloseDB();
    // Not moved, changed or deleted, and nothing beside it.
    EXPECT_TRUE(FolderBytes(m_dir.File("projects/p1")) == before);
}

TEST_F(TaskProjectTest, DeletingTheActiveTaskForgetsItAsActive)
{
    Task a = NamedTask(wxT("A"));
    Task b = NamedTask(wxT("B"));
    m_project->InsertTask(a, false);
    const int idB = m_project->InsertTask(b, true);
    EXPECT_EQ(m_project->GetTaskCount(), 2);
    EXPECT_EQ(m_project->GetActiveTaskID(), idB);

    EXPECT_TRUE(m_project->DeleteTask(b));
    // The cache has to be cleared along with the row, or later calls would go on naming a task
    // that no longer exists.
    EXPECT_EQ(Project::GetCachedActiveTaskID(), -1);
    // Task A is still stored, but it does not take over as the active one: the answer is -1 and an
    // empty name until a task is activated.
    EXPECT_EQ(m_project->GetActiveTaskID(), -1);
    EXPECT_EQ(m_project->GetActiveTaskName(), wxString());
    EXPECT_EQ(m_project->GetTaskCount(), 1);
    // Gone already: nothing more to delete.
    EXPECT_FALSE(m_project->DeleteTask(b));

    // Deleting another task keeps the active one.
    Task c = NamedTask(wxT("C"));
    const int idC = m_project->InsertTask(c, true);
    EXPECT_TRUE(m_project->DeleteTask(a));
    EXPECT_EQ(m_project->GetActiveTaskID(), idC);
}

TEST_F(TaskProjectTest, TaskListCopiesRows)
{
    Task a = NamedTask(wxT("A"), WorldPoint(2, 3, 0));
    a.SetSpreadFile(wxT("s.xml"));
    a.SetArrayCode(5);
    m_project->InsertTask(a, true);
    m_project->InsertTask(wxT("B"), false, WorldPoint(1, 1, 1), 6);

    TaskArray list;
    // A leftover entry in the list. The count of 2 below would be 3 if GetTasks appended to what
    // is there.
    list.Add(Task());  // emptied first
    ASSERT_EQ(m_project->GetTasks(list, true), 2);
    EXPECT_EQ(list[0].GetName(), wxT("A_1"));
    EXPECT_TRUE(list[0].IsActive());
    EXPECT_DOUBLE_EQ(list[0].GetSpacing().y, 3);
    // The task was given a z spacing of 0. It comes back as 1 from the list too, just as from a
    // single loaded task.
    EXPECT_DOUBLE_EQ(list[0].GetSpacing().z, 1);
    EXPECT_EQ(list[0].GetArrayCode(), 5);
    EXPECT_TRUE(list[0].GetTime().IsValid());
    // Copies carry no file names until loaded from their row.
    EXPECT_TRUE(list[0].GetSpreadFile().empty());
    EXPECT_EQ(list[1].GetArrayCode(), 6);
    EXPECT_FALSE(list[1].IsActive());
    list.RemoveAt(0);
    EXPECT_EQ(list.GetCount(), 1u);
}

TEST_F(TaskProjectTest, LastSessionIsThatOfTheTaskAskedAbout)
{
    const int s7 = m_project->InsertSession(7);
    // The session of task 3 is the newer one. Asking for task 7 must still give its own, so taking
    // the highest session id would be wrong.
    const int s3 = m_project->InsertSession(3);
    ASSERT_GT(s7, 0);
    ASSERT_GT(s3, s7);
    EXPECT_EQ(m_project->GetLastSessionID(3), s3);
    EXPECT_EQ(m_project->GetLastSessionID(7), s7);
    EXPECT_EQ(m_project->GetLastSessionID(9), -1);
    // A fresh object for the same folder asks the database.
    Project again(*m_project);
    EXPECT_EQ(again.GetLastSessionID(3), s3);

    RawDb db(DbPath("p1"));
    // The call passes the task id alone. The serial numbers and software versions in the row are
    // filled in by InsertSession from the instrument.
    const auto row = db.Rows("SELECT TaskID,InstrumentSerial,InstrumentSoftware,TransmitterSerial,"
                             "TransmitterSoftware FROM Sessions WHERE ID=" + std::to_string(s3) + ";");
    ASSERT_EQ(row.size(), 1u);
    EXPECT_EQ(row[0], (std::vector<std::string>{"3", "KV-0042", "2.13.2", "TX250/B/1234", "1.7"}));
}

TEST_F(TaskProjectTest, MeasureRowTakesReadingsSessionStationAndTowedPosition)
{
    // No measure is stored yet, which is reported as -1 and not as 0.
    EXPECT_EQ(m_project->GetLastMeasureID(), -1);
    Task task = NamedTask(wxT("T"));
    const int taskId = m_project->InsertTask(task, true);
    m_project->InsertSession(99);  // another task's session must not be taken
    // The right session lies between two of task 99, so neither the first nor the last session in
    // the table would be correct.
    const int session = m_project->InsertSession(taskId);
    m_project->InsertSession(99);

    m_instrument.fix = GpsFix{59.5, 17.25, 3};
    m_instrument.meters = {{METER_INTERNAL_SUPPLY, 12.5}, {METER_EXTERNAL_SUPPLY, 24.0},
                           {METER_TEMPERATURE, -3.5}, {METER_LIGHT, 7.9}};
    const int m1 = m_project->InsertMeasure(42, task);
    // For the second measure the temperature meter is missing. The measure is still stored, with
    // 0.0 in its Temp column.
    m_instrument.meters.erase(METER_TEMPERATURE);
    const int m2 = m_project->InsertMeasure(43, task);
    ASSERT_GT(m1, 0);
    // The ids are consecutive although a position row is written as well: that one goes to a table
    // of its own.
    ASSERT_EQ(m2, m1 + 1);
    EXPECT_EQ(m_project->GetLastMeasureID(), m2);
    EXPECT_EQ(m_project->GetMeasureSessionID(m1), session);
    // An unknown measure gives -1, so it cannot be mistaken for a session id.
    EXPECT_EQ(m_project->GetMeasureSessionID(m2 + 5), -1);

    RawDb db(DbPath("p1"));
    const auto rows = db.Rows("SELECT PosLatitude,PosLongitude,PosQuality,IntPowerVolt,ExtPowerVolt,Temp,Light,"
                              "StationID,PositionID FROM Measures ORDER BY ID;");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][0], "59.5");
    EXPECT_EQ(rows[0][2], "3");
    EXPECT_EQ(rows[0][3], "12.5");
    EXPECT_EQ(rows[0][5], "-3.5");
    EXPECT_EQ(rows[0][6], "7.0");  // truncated, stored in a REAL column
    EXPECT_EQ(rows[0][7], "42");
    EXPECT_EQ(rows[1][5], "0.0");  // meter not registered
    // One towed position, written for the first measure, shared by both.
    EXPECT_EQ(db.Scalar("SELECT COUNT(*) FROM Positions;"), "1");
    // Both measures name the same position row. A second row for an unchanged place would also
    // show in the count above.
    EXPECT_EQ(rows[0][8], rows[1][8]);
    EXPECT_EQ(db.Scalar("SELECT TaskID FROM Positions;"), std::to_string(taskId));
    ASSERT_EQ(m_dataMgr.measures.size(), 2u);
    // The data manager gets the measure's id together with the id of its position, as they are
    // stored.
    EXPECT_EQ(m_dataMgr.measures[0], std::make_pair(m1, std::stoi(rows[0][8])));
}

TEST_F(TaskProjectTest, MeasureJoinsTheCallersTransaction)
{
    Task task = NamedTask(wxT("T"));
    m_project->InsertTask(task, true);
    // This is the project's own connection, so a transaction begun on it is the one InsertMeasure
    // runs in.
    Database& db = m_project->GetDB();
    // The towed position row is written before the transaction.
    task.GetPosition()->GetPositionID(m_project.get());

    db.Begin();
    const int id = m_project->InsertMeasure(1, task);
    EXPECT_GT(id, 0);
    EXPECT_FALSE(db.GetAutoCommit());  // still the caller's, not committed
    db.Rollback();
    // After the rollback the measure is gone, so the project must not go on naming an id it
    // remembered from the insert.
    EXPECT_EQ(m_project->GetLastMeasureID(), -1);

    // The same steps with a commit show that the project works on normally after the rollback and
    // that the measure stays once the caller accepts it.
    db.Begin();
    const int kept = m_project->InsertMeasure(1, task);
    EXPECT_FALSE(db.GetAutoCommit());
    db.Commit();
    EXPECT_EQ(m_project->GetLastMeasureID(), kept);
}

TEST_F(TaskProjectTest, RawFilesGoToFoldersOfFiveHundredMeasures)
{
    struct Case {
        int measure;
        const char* group;
    };
    // The group is the measure number divided by 500, rounded down, times 5, in five digits. For
    // 1234 that is 2 * 5 = 10, so 00010, and for 123456 it is 246 * 5 = 1230, so 01230. The pairs
    // 499 and 500, 999 and 1000 test the borders.
    const Case cases[] = {{0, "00000"}, {499, "00000"}, {500, "00005"}, {999, "00005"},
                          {1000, "00010"}, {1234, "00010"}, {123456, "01230"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.measure);
        EXPECT_EQ(Project::GetMeasureGroupName(c.measure), wxString(c.group));
    }

    const std::string root = m_dir.File("projects/p1/");
    // The name is made of the task in four digits, the measure in six and the channel in three.
    // Asking for it also creates the group folder, so the caller can open the file at once.
    const wxFileName raw = m_project->GetRawFileName(12, 1234, 2);
    EXPECT_EQ(raw.GetFullPath().utf8_string(), root + "RawData/00010/0012-001234-002.raw");
    EXPECT_TRUE(std::filesystem::is_directory(root + "RawData/00010"));
    EXPECT_EQ(m_project->GetTextFileName(12, 499).GetFullPath().utf8_string(), root + "RawData/00000/0012-000499.txt");
    // A negative channel is written as 000, so no minus sign gets into the file name.
    EXPECT_EQ(m_project->GetRawFileName(3, 500, -4).GetFullName(), wxT("0003-000500-000.raw"));

    // Dumps lie in a folder tree of their own, m, but use the same groups: measure 501 goes to
    // 00005. Two calls with equal arguments must give different names, so one dump does not
    // overwrite another.
    const wxString first = m_project->GetDebugDumpFileName(wxT("adc"), 7, 501, 3).GetFullPath();
    const wxString second = m_project->GetDebugDumpFileName(wxT("adc"), 7, 501, 3).GetFullName();
    EXPECT_TRUE(first.StartsWith(wxString::FromUTF8(root + "m/00005/0007-000501-CH03-")));
    EXPECT_TRUE(first.EndsWith(wxT("-adc")));
    EXPECT_NE(first.AfterLast('/'), second);  // the counter makes each name new
    EXPECT_TRUE(std::filesystem::is_directory(root + "m/00005"));
}

TEST_F(TaskProjectTest, CopiedTaskTakesAFreeNameAndBothSettingsTables)
{
    auto templates = MakeProject("templates");
    Task source = NamedTask(wxT("N"), WorldPoint(3, 1, 1));
    source.SetSpreadFile(wxT("spread.xml"));
    // The source is active in its own project. The copy must come out inactive, because copying is
    // not meant to change which task the target works on.
    const int srcId = m_project->InsertTask(source, true);
    {
        // These settings are tied to the task by its id. In the copy they have to appear under the
        // new id, which is what the last checks read.
        Settings acq(m_project->GetDB(), wxT("AcqSettings"), srcId, -1);
        acq.WriteString(wxT("Stacks"), wxT("4"));
        acq.WriteString(wxT("IPWindows"), wxT("10;20;40"));
    }
    templates->InsertTask(wxT("N"), false, WorldPoint(1, 1, 1), 0);  // stores N_1
    {
        RawDb db(DbPath("templates"));
        // Written with plain SQL because InsertTask would add a number. Now N and N_1 are both
        // taken in the target, and the next free name is N_2.
        db.Exec("INSERT INTO Tasks (Name) VALUES ('N');");
    }

    Task copy(m_project.get(), srcId);
    copy.SetName(wxT("N"));
    // The target comes first and the source second. The source is needed to read the settings
    // rows, which the Task object does not hold for the acquisition table.
    const int newId = copy.SaveObject(templates.get(), m_project.get());
    ASSERT_GT(newId, 0);

    RawDb db(DbPath("templates"));
    EXPECT_EQ(db.Scalar("SELECT Name FROM Tasks WHERE ID=" + std::to_string(newId) + ";"), "N_2");
    EXPECT_EQ(db.Scalar("SELECT Active FROM Tasks WHERE ID=" + std::to_string(newId) + ";"), "0");
    Task loaded(templates.get(), newId);
    EXPECT_EQ(loaded.GetSpreadFile(), wxT("spread.xml"));
    EXPECT_DOUBLE_EQ(loaded.GetSpacing().x, 3);
    Settings acq(templates->GetDB(), wxT("AcqSettings"), newId, -1);
    EXPECT_EQ(acq.GetString(wxT("IPWindows"), wxString()), wxT("10;20;40"));
    EXPECT_EQ(acq.GetString(wxT("Stacks"), wxString()), wxT("4"));

    // A missing target or source gives -1 before anything is stored, while a copy that fails in
    // the database returns 0, as the next test shows. Callers should test for an id above zero.
    EXPECT_EQ(copy.SaveObject(nullptr, m_project.get()), -1);
    EXPECT_EQ(copy.SaveObject(templates.get(), nullptr), -1);
}

TEST_F(TaskProjectTest, FailedCopyLeavesNothingInTheTarget)
{
    auto templates = MakeProject("templates");
    Task source = NamedTask(wxT("N"));
    const int srcId = m_project->InsertTask(source, false);
    {
        Settings acq(m_project->GetDB(), wxT("AcqSettings"), srcId, -1);
        acq.WriteString(wxT("Stacks"), wxT("4"));
    }
    {
        // The acquisition settings cannot be written into the target.
        Settings make(templates->GetDB(), wxT("AcqSettings"), 0, 0);
    }
    templates->GetDB().ExecuteUpdate(
        "CREATE TRIGGER refuse BEFORE INSERT ON AcqSettings BEGIN SELECT RAISE(ABORT, 'refused'); END;");

    Task copy(m_project.get(), srcId);
    // The acquisition settings are refused after the copy has got under way, so the task row and
    // its other settings must be taken back with them.
    EXPECT_EQ(copy.SaveObject(templates.get(), m_project.get()), 0);
    RawDb db(DbPath("templates"));
    EXPECT_EQ(db.Scalar("SELECT COUNT(*) FROM Tasks;"), "0");
    // If the failed copy was what created this table, the rollback removes it too. Its rows can be
    // counted only when it exists, and then there must be none.
    if (db.Scalar("SELECT COUNT(*) FROM sqlite_master WHERE name='TaskSettings';") == "1") {
        EXPECT_EQ(db.Scalar("SELECT COUNT(*) FROM TaskSettings;"), "0");
    }
    // Auto-commit is on again, so the failed copy has left no transaction open that would swallow
    // the next writes to the target.
    EXPECT_TRUE(templates->GetDB().GetAutoCommit());
}

} // namespace
} // namespace korvalin::test
