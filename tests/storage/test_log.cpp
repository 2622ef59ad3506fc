/*
 * Checks the measuring log: what a row holds for given meters, position fix, task, language and
 * text, and whether a stored row is announced. The tests call static Log functions, which write to
 * the project last handed to SetProject, and then read the Log table through a fresh connection.
 * That project and the meter and fix sources are shared static state, so the fixture clears them
 * after each test. The notice tests at the end add an event handler in place of a window and pump
 * its queue themselves, because notices are delivered later than the call that causes them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <thread>
#include <vector>

#include <wx/app.h>

#include "core/exception.h"
#include "core/str_mgr.h"
#include "core/ui_msg_server.h"
#include "core/zel_event.h"
#include "core/zel_thread.h"
#include "support/eventually.h"
#include "support/thread_state.h"
#include "test_log_fixture.h"

using namespace korvalin;
using namespace korvalin::test;
using namespace std::chrono_literals;

namespace {

using Row = std::vector<std::string>;

class LogRowTest : public LogProjectTest {
protected:
    Row LastRow(const std::string& columns)
    {
        // The highest ID is the newest row. An empty table gives an empty Row, so a comparison
        // fails with a readable message instead of indexing past the end.
        auto rows = Rows("SELECT " + columns + " FROM Log ORDER BY ID DESC LIMIT 1;");
        return rows.empty() ? Row{} : rows[0];
    }
};

} // namespace

TEST_F(LogRowTest, RowWithoutMetersOrFixStoresNullReadingsAndNoTaskOrMeasure)
{
    ASSERT_TRUE(Log::Add(1, wxString(), wxT("Measuring started"), wxT("payload")));
    // typeof() tells a NULL reading from a stored zero: missing meters give NULL, while a missing
    // fix gives plain zeros. The text passed as the last argument shows up in neither EventClassId
    // nor Data.
    EXPECT_EQ(LastRow("PosLatitude,PosLongitude,PosQuality,typeof(IntPowerVolt),typeof(ExtPowerVolt),"
                      "typeof(Temp),typeof(Light),SourceTypeID,SourceID,TaskID,MeasureID,WhatEnglish,What,"
                      "EventClass,EventClassId,typeof(Data),Time IS NOT NULL"),
              (Row{"0.0", "0.0", "0", "null", "null", "null", "null", "1", "", "-1", "-1", "Measuring started",
                   "Measuring started", "1", "", "null", "1"}));
}

TEST_F(LogRowTest, RowCarriesReadingsFixActiveTaskAndLastMeasure)
{
    // The IDs count up from 1, so the active task is 2 and the last measure is 3, with an inactive
    // task on either side to catch a lookup that takes the first or last one.
    Exec("INSERT INTO Tasks (Name, Active) VALUES ('old', 0), ('current', 1), ('later', 0);"
         "INSERT INTO Measures (StationID) VALUES (1), (1), (1);");
    const std::map<int, double> readings = {{Log::kMeterTemperature, 21.5},
                                            {Log::kMeterLight, 12.9},
                                            {Log::kMeterExtPower, 12.25},
                                            {Log::kMeterIntPower, 11.75}};
    // The map is captured by reference, so it must stay alive for as long as rows are added with
    // this source. Returning false means there is no such meter.
    Log::SetMeterSource([&](int id, double& value) {
        auto it = readings.find(id);
        if (it == readings.end())
            return false;
        value = it->second;
        return true;
    });
    Log::SetGpsFixSource([] { return LogGpsFix{59.123456, 18.25, 3}; });

    ASSERT_TRUE(Log::Add(9, wxT("ch3"), wxT("Receiver overload"), wxString()));
    // Light 12.9 comes back as 12.0: the fraction is dropped, yet the column holds a real. The
    // other readings keep their decimals.
    EXPECT_EQ(LastRow("PosLatitude,PosLongitude,PosQuality,IntPowerVolt,ExtPowerVolt,Temp,Light,typeof(Light),"
                      "TaskID,MeasureID,SourceTypeID,SourceID"),
              (Row{"59.123456", "18.25", "3", "11.75", "12.25", "21.5", "12.0", "real", "2", "3", "9", "ch3"}));
}

TEST_F(LogRowTest, TheCachedActiveTaskIdComesFirst)
{
    Exec("INSERT INTO Tasks (Name, Active) VALUES ('current', 1);");
    // No task 7 exists, and the table's active task is 1, so a stored 7 can only come from the
    // cache. The fixture sets the cache to -1, which makes the other tests use the table.
    Project::SetCachedActiveTaskID(7);
    ASSERT_TRUE(Log::Add(1, wxString(), wxT("x"), wxString()));
    EXPECT_EQ(Scalar("SELECT TaskID FROM Log;"), "7");
}

TEST_F(LogRowTest, OnlyTheRegisteredMetersAreFilledIn)
{
    Log::SetMeterSource([](int id, double& value) {
        if (id != Log::kMeterTemperature)
            return false;
        value = -3.25;
        return true;
    });
    ASSERT_TRUE(Log::Add(1, wxString(), wxT("x"), wxString()));
    EXPECT_EQ(LastRow("Temp,typeof(IntPowerVolt),typeof(ExtPowerVolt),typeof(Light)"),
              (Row{"-3.25", "null", "null", "null"}));
}

TEST_F(LogRowTest, OutsideTextsAreStoredAndReadBackUnchanged)
{
    // The texts hold SQL quotes, printf directives, backslashes and non-ASCII UTF-8. The literal
    // is split before "app" because a hex escape takes as many hex digits as follow, and 'a' is
    // one.
    const std::vector<std::string> texts = {
        "O'Brien's spread",
        "'); DROP TABLE Log; --",
        "100% %q %s %d \\ \"quoted\"",
        "\xCF\x81" "app \xCE\xA9m \xC3\xA5\xC3\xA4\xC3\xB6",
        "",
    };
    for (const std::string& t : texts) {
        SCOPED_TRACE(t);
        const wxString w = wxString::FromUTF8(t.c_str());
        // The suffixes give each column its own value, so a mix-up of columns would show.
        ASSERT_TRUE(Log::Add(4, w + wxT("-id"), w, EventClass(7, w + wxT("-class"))));
        EXPECT_EQ(LastRow("SourceID,WhatEnglish,What,EventClass,EventClassId"),
                  (Row{t + "-id", t, t, "7", t + "-class"}));

        const LogEntry e = Log::GetLogEntry(std::stoi(Scalar("SELECT MAX(ID) FROM Log;")));
        EXPECT_EQ(e.GetWhat(), w);
        EXPECT_EQ(e.GetSourceID(), w + wxT("-id"));
        EXPECT_EQ(e.GetEventClass().eventClassId, w + wxT("-class"));
    }
    EXPECT_EQ(LogRows(), static_cast<int>(texts.size()));
}

TEST_F(LogRowTest, LineEndsAfterATextAreNotStored)
{
    // Messages first written for a console end in line breaks; breaks
    // inside a text are kept.
    struct Case {
        const char* text;
        const char* stored;
    };
    // Only the run of line ends at the very end goes, here even "\r\n\n" as a whole; the spaces
    // before inner breaks stay. A text of nothing but a line end still gives a row, with an empty
    // text.
    const Case cases[] = {
        {"Created a new station  at 3\n", "Created a new station  at 3"},
        {"Transmitted current is not stable \nIncrease Load Variation Margin? \n0.1 0.2\r\n\n",
         "Transmitted current is not stable \nIncrease Load Variation Margin? \n0.1 0.2"},
        {"\n", ""},
        {"plain", "plain"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_TRUE(Log::Add(4, wxT("src"), wxString::FromUTF8(c.text), wxString()));
        EXPECT_EQ(LastRow("WhatEnglish,What"), (Row{c.stored, c.stored}));
    }
}

TEST_F(LogRowTest, StringIdGivesEnglishAndCurrentLanguageTexts)
{
    // The results are kept in variables and the language is set back before they are asserted,
    // since a failing ASSERT returns at once and would leave German on for the tests that follow.
    ASSERT_TRUE(SetLanguage(StringToLanguageCode(wxT("ger"))));
    const bool plain = Log::Add(3, wxString(), strid::EXIT_LABEL, wxString());
    const bool withRecord = Log::Add(3, wxString(), strid::EXIT_LABEL, EventClass(5, wxT("own")));
    ASSERT_TRUE(SetLanguage(StringToLanguageCode(wxT("eng"))));
    ASSERT_TRUE(plain);
    ASSERT_TRUE(withRecord);
    // Without a record of its own, the row gets class 1 and the string id as its class id. A given
    // record replaces both values.
    EXPECT_EQ(Rows("SELECT WhatEnglish,What,EventClass,EventClassId FROM Log ORDER BY ID;"),
              (std::vector<Row>{{"Exit", "Beenden", "1", std::to_string(strid::EXIT_LABEL)},
                                {"Exit", "Beenden", "5", "own"}}));
}

TEST_F(LogRowTest, GetLogEntryReadsOneRowOrGivesTheEmptyEntry)
{
    Exec("INSERT INTO Measures (StationID) VALUES (1);");
    ASSERT_TRUE(Log::Add(10, wxT("tx"), wxT("Emergency stop"), EventClass(2, wxT("17"))));
    const int id = std::stoi(Scalar("SELECT MAX(ID) FROM Log;"));

    const LogEntry e = Log::GetLogEntry(id);
    EXPECT_EQ(e.GetID(), id);
    EXPECT_EQ(e.GetWhat(), wxT("Emergency stop"));
    EXPECT_EQ(e.GetMeasureID(), 1);
    EXPECT_EQ(e.GetSourceTypeID(), 10);
    EXPECT_EQ(e.GetSourceID(), wxT("tx"));
    EXPECT_EQ(e.GetEventClass().eventClass, 2);
    EXPECT_EQ(e.GetEventClass().eventClassId, wxT("17"));
    ASSERT_TRUE(e.GetTime().IsValid());
    // Stored in UTC, read back as local time.
    EXPECT_LT(std::abs((wxDateTime::Now() - e.GetTime()).GetSeconds().ToLong()), 120);
    EXPECT_FALSE(e.GetTimeText().empty());

    // The first id lies just past the newest row and the second is no valid row id. Both must give
    // the default entry, so callers can test for an ID of -1.
    for (int missing : {id + 1, -1}) {
        const LogEntry none = Log::GetLogEntry(missing);
        EXPECT_EQ(none.GetID(), -1);
        EXPECT_EQ(none.GetMeasureID(), -1);
        EXPECT_EQ(none.GetSourceTypeID(), 0);
        EXPECT_FALSE(none.GetTime().IsValid());
        EXPECT_EQ(none.GetEventClass().eventClass, 0);
    }
}

TEST_F(LogRowTest, WithoutAProjectNothingIsStoredUntilOneIsHandedOver)
{
    Log::SetProject(nullptr);
    Log::SetProject(nullptr); // twice: nothing to destroy
    EXPECT_FALSE(Log::Add(1, wxString(), wxT("lost"), wxString()));
    EXPECT_EQ(Log::GetLogEntry(1).GetID(), -1);
    EXPECT_EQ(LogRows(), 0);

    // The log gets a heap copy that the test never deletes, so the fixture's own m_project stays
    // usable.
    Log::SetProject(new Project(m_project));
    EXPECT_TRUE(Log::Add(1, wxString(), wxT("kept"), wxString()));
    EXPECT_EQ(Scalar("SELECT What FROM Log;"), "kept");
}

TEST_F(LogRowTest, AnotherProjectTakesTheRowsFromThenOn)
{
    // Declared before the project that uses it, so the folder is removed only after that project
    // is destroyed.
    TempDir otherDir;
    Project other;
    other.SetFolder(wxString::FromUTF8(otherDir.Path()));
    ASSERT_TRUE(other.CreateNewDB());
    ASSERT_TRUE(Log::Add(1, wxString(), wxT("first"), wxString()));
    Log::SetProject(new Project(other));
    ASSERT_TRUE(Log::Add(1, wxString(), wxT("second"), wxString()));

    // Each file holds just the row added while its project was set; switching does not move
    // earlier rows along.
    EXPECT_EQ(Rows("SELECT What FROM Log;"), (std::vector<Row>{{"first"}}));
    RawDb otherDb(otherDir.File("project.db"));
    EXPECT_EQ(otherDb.Rows("SELECT What FROM Log;"), (std::vector<Row>{{"second"}}));
}

TEST_F(LogRowTest, ARowWaitsForAnotherConnectionsShortTransaction)
{
    RawDb writer(DbPath());
    // BEGIN IMMEDIATE takes the write lock at once, so the log cannot write before the COMMIT.
    writer.Exec("BEGIN IMMEDIATE; INSERT INTO Tasks (Name) VALUES ('busy');");
    // Taken here because the helper thread has to watch this thread, not itself.
    const pid_t logger = test::ThisThreadId();
    bool waited = false;
    std::thread release([&] {
        // The log's connection has found the lock taken and sleeps for it.
        waited = test::Eventually([&] { return test::AsleepInASleep(logger); });
        writer.Exec("COMMIT;");
    });
    // Blocks in this call until the helper commits. Without the helper thread nobody could release
    // the lock.
    const bool stored = Log::Add(1, wxString(), wxT("while busy"), wxString());
    release.join();
    // Read only after the join, so the plain bool is not shared at that moment. It proves that the
    // call really met the lock and did not merely run after the COMMIT.
    EXPECT_TRUE(waited);
    EXPECT_TRUE(stored);
    EXPECT_EQ(LogRows(), 1);
}

TEST_F(LogRowTest, ThreadsLoggingAtOnceEachGetTheirRows)
{
    constexpr int kThreads = 4;
    constexpr int kRows = 25;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < kRows; ++i) {
                wxString text;
                // Thread 2 at step 17 writes "2:17", so no two rows share a text, and the DISTINCT
                // count of 100 shows that none was lost or written twice.
                text << t << wxT(":") << i;
                if (!Log::Add(1, wxString(), text, wxString()))
                    ++failures;
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(LogRows(), kThreads * kRows);
    EXPECT_EQ(Scalar("SELECT COUNT(DISTINCT What) FROM Log;"), std::to_string(kThreads * kRows));
}

TEST_F(LogRowTest, AnExceptionIsLoggedOnceAsAPlainRow)
{
    // The exception remembers that it was logged, and a copy made afterwards takes that mark
    // along. Three calls therefore leave one row.
    Exception e(kSourceTransmitter, 0, 0x103, wxT("Emergency stop"));
    e.AddToLog();
    e.AddToLog();
    Exception copy = e;
    copy.AddToLog();
    EXPECT_EQ(Rows("SELECT SourceTypeID,SourceID,WhatEnglish,What,EventClass,EventClassId FROM Log;"),
              (std::vector<Row>{{"10", "", "Emergency stop", "Emergency stop", "1", ""}}));
}

namespace {

// Stands in for the main window: counts the log-added events it is given.
class Screen : public wxEvtHandler {
public:
    Screen() { Bind(zelEVT_LOG_ADDED, &Screen::OnLogAdded, this); }

    // Sends a marker through the server and delivers everything queued before it.
    bool Drain()
    {
        // The first marker is 100001. Values above 100000 are markers and the rest are row
        // notices, so a test must stay below that many rows. A new number per call keeps an old
        // marker from ending a later drain.
        const int marker = ++m_marker + 100000;
        // Sent the same way as the row notices, so it arrives behind those already queued.
        UIMessageServer::PostMessage(new Message(MSG_LOG_ADDED, marker));
        const auto end = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < end) {
            // What the idle main loop does. (A handler's own ProcessPendingEvents
            // must not be called while it has nothing queued.)
            wxTheApp->ProcessPendingEvents();
            // OnLogAdded sets this from within ProcessPendingEvents, on this same thread, so plain
            // ints are enough.
            if (m_lastMarker == marker)
                return true;
            std::this_thread::sleep_for(1ms);
        }
        // After five seconds without the marker the drain fails, so a lost message does not hang
        // the test.
        return false;
    }

    int rowNotices = 0;

private:
    void OnLogAdded(ZelEvent& ev)
    {
        if (ev.intValue > 100000)
            m_lastMarker = ev.intValue;
        else
            ++rowNotices;
    }

    int m_marker = 0;
    int m_lastMarker = 0;
};

// Connects the screen for the length of one test. The server keeps a pointer to it, so the
// connection must end before the member is destroyed.
class LogNoticeTest : public LogRowTest {
protected:
    void SetUp() override
    {
        LogRowTest::SetUp();
        UIMessageServer::Connect(&m_screen, 0, 0);
    }
    void TearDown() override
    {
        // Threads are stopped first, while the handler is still set, so none of them can deliver
        // to it during the teardown that follows.
        EXPECT_TRUE(StopAllZelThreads());
        UIMessageServer::SetEvtHandler(nullptr);
        LogRowTest::TearDown();
    }

    Screen m_screen;
};

} // namespace

TEST_F(LogNoticeTest, EachStoredRowIsAnnouncedAndAFailedOneIsNot)
{
    // One row per overload, plain text and string id, since each must send its own notice.
    ASSERT_TRUE(Log::Add(1, wxString(), wxT("one"), wxString()));
    ASSERT_TRUE(Log::Add(1, wxString(), strid::EXIT_LABEL, wxString()));
    ASSERT_TRUE(m_screen.Drain());
    EXPECT_EQ(m_screen.rowNotices, 2);

    Log::SetProject(nullptr);
    EXPECT_FALSE(Log::Add(1, wxString(), wxT("no project"), wxString()));
    // A project is set again so that the next failure comes from the dropped table and not from
    // the missing project.
    Log::SetProject(new Project(m_project));
    Exec("DROP TABLE Log;");
    EXPECT_FALSE(Log::Add(1, wxString(), wxT("no table"), wxString()));
    // The count is read after a second drain; otherwise a wrong notice could still be waiting in
    // the queue and go unnoticed.
    ASSERT_TRUE(m_screen.Drain());
    EXPECT_EQ(m_screen.rowNotices, 2);
}
