/*
 * Follows messages from worker threads through the message server to a receiver on the main
 * thread, and questions that travel the same way and bring an answer back. A test posts a message,
 * the server turns it into an event queued on the current handler, and the test itself plays the
 * main loop by delivering pending events, which the receiver records. The handler and the
 * measuring-error question are global, so the fixture resets both after each test. Questions are
 * mostly asked from other threads, because the asker blocks until the test thread has delivered
 * and answered.
 */
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <map>
#include <set>
#include <thread>

#include <wx/app.h>

#include "core/ui_msg_server.h"
#include "core/zel_event.h"
#include "support/thread_state.h"
#include "worker_fixture.h"

using namespace korvalin;
using namespace korvalin::test;
using namespace std::chrono_literals;

namespace {

// Holds plain copies, since the event object is gone once its handler has returned.
struct Seen {
    wxEventType type;
    int id;
    int intValue;
    double doubleValue;
};

// Stands in for the window that receives worker events on the main thread.
class Screen : public wxEvtHandler {
public:
    Screen()
    {
        // The types are numbers fixed only at run time, so each is wrapped in a tag to bind them
        // in a loop to one method.
        for (wxEventType t : AllTypes())
            Bind(wxEventTypeTag<ZelEvent>(t), &Screen::OnZel, this);
        Bind(wxEVT_COMMAND_MENU_SELECTED, &Screen::OnCommand, this);
    }

    // Used twice: to bind the receiver and to check that each listed type is a registered one.
    static std::vector<wxEventType> AllTypes()
    {
        return {zelEVT_ANALYSIS_READY, zelEVT_DATA_CHANGED, zelEVT_ELECTRODE_TEST_RESULT,
                zelEVT_USER_SELECTION, zelEVT_ELECTRODE_STATUS, zelEVT_PROJECT_ACTIVATED,
                zelEVT_TASK_ACTIVATED, zelEVT_SEQUENCER_PHASE, zelEVT_LOG_ADDED,
                zelEVT_MEASURING_STATUS, zelEVT_EMERGENCY_STOP_STATUS, zelEVT_MEASURE_PROGRESS,
                zelEVT_ELECTRODE_TEST_PROGRESS, zelEVT_NETWORK_CHANGED, zelEVT_GPS_UPDATE,
                zelEVT_EXTENDER_STATUS, zelEVT_INIT_THREADS, zelEVT_INSTRUMENT_INITIALIZED,
                zelEVT_GOTO_PAGE, zelEVT_MEASURE_ERROR, zelEVT_PAGEMGR_NAVIGATE,
                zelEVT_NETWORK_REQUEST};
    }

    // Delivers queued events until pred holds (real-time safety limit).
    bool PumpUntil(const std::function<bool()>& pred)
    {
        // Delivery happens on the calling thread, so the recorded lists need no lock; a test that
        // merely slept would never see an event.
        return Eventually([&] {
            Deliver();
            return pred();
        });
    }
    // What the main loop does when idle: every handler with queued events gets them.
    static void Deliver() { wxTheApp->ProcessPendingEvents(); }
    // Sends a marker through the server and delivers everything before it.
    bool Drain()
    {
        // Above 100000 and new for each call, so the marker cannot be taken for a test's own
        // payload or for an earlier marker.
        const int marker = ++m_marker + 100000;
        UIMessageServer::PostMessage(new Message(MSG_LOG_ADDED, marker));
        // Relies on events arriving in the order posted: once the marker is last in the list,
        // whatever was posted before it has been handled or dropped. That is how a test can prove
        // that nothing came.
        bool ok = PumpUntil([&] { return !events.empty() && events.back().intValue == marker; });
        if (ok)
            events.pop_back();
        return ok;
    }

    std::vector<Seen> events;
    std::vector<int> commands;
    std::function<void(ZelEvent&)> onEvent;

private:
    void OnZel(ZelEvent& ev)
    {
        // Recorded before the hook runs, so a hook that changes or answers something still leaves
        // its event in the list.
        events.push_back({ev.GetEventType(), ev.GetId(), ev.intValue, ev.doubleValue});
        if (onEvent)
            onEvent(ev);
    }
    void OnCommand(wxCommandEvent& ev)
    {
        // Other menu commands are ignored; the number carried along is the value from the exit
        // request.
        if (ev.GetId() == UIMessageServer::kExitCommandId)
            commands.push_back(ev.GetInt());
    }

    int m_marker = 0;
};

class UIServerTest : public WorkerTest {
protected:
    // The server is stopped first, while the screen still exists. The global handler is cleared
    // last, before the screen member is destroyed, so no pointer to a dead window carries over
    // into the next test.
    void TearDown() override
    {
        UIMessageServer::Disconnect();
        WorkerTest::TearDown();
        UIMessageServer::SetEvtHandler(nullptr);
        g_measureErrorQuestion.SetCanAnswer(false);
    }
    Screen screen;
};

} // namespace

TEST(ZelEvent, TypesAreDistinctAndEventsCloneWhole)
{
    // Two types with the same number would merge in the set and bring the count below 26. The
    // network request is added by hand before counting.
    std::set<wxEventType> made(std::begin(g_zelEventTable), std::end(g_zelEventTable));
    made.insert(zelEVT_NETWORK_REQUEST);
    EXPECT_EQ(made.size(), 26u);
    for (wxEventType t : Screen::AllTypes())
        EXPECT_EQ(made.count(t), 1u);

    ZelEvent ev(zelEVT_GOTO_PAGE, 4);
    ev.doubleValue = 0.25;
    // wx clones an event when it is posted by copy, so Clone must give the full derived type with
    // both payload values and not just the base part.
    std::unique_ptr<wxEvent> copy(ev.Clone());
    auto* z = dynamic_cast<ZelEvent*>(copy.get());
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(z->GetEventType(), zelEVT_GOTO_PAGE);
    // The constructor call names only type and payload; the id is a fixed one that the events of
    // the server tests carry as well.
    EXPECT_EQ(z->GetId(), 6999);
    EXPECT_EQ(z->intValue, 4);
    EXPECT_EQ(z->doubleValue, 0.25);
    EXPECT_EQ(z->GetEventCategory(), wxEVT_CATEGORY_THREAD);
    EXPECT_TRUE(z->ShouldPropagate());
    EXPECT_STREQ(z->GetClassInfo()->GetClassName(), L"ZelEvent");

    ZelEvent plain;
    EXPECT_EQ(plain.GetEventType(), wxEVT_NULL);
    // A null payload is accepted and leaves the number at 0.
    plain.SetPayload(nullptr);
    EXPECT_EQ(plain.intValue, 0);
}

TEST_F(UIServerTest, EveryMessageCodeBecomesItsEventOrNothing)
{
    // Keyed by bare numbers so that a renumbered message constant is noticed. Codes 18 and 19
    // share one event type and differ only in the payload.
    const std::map<int, wxEventType> table = {
        {27, zelEVT_ANALYSIS_READY}, {36, zelEVT_DATA_CHANGED}, {24, zelEVT_ELECTRODE_TEST_RESULT},
        {41, zelEVT_USER_SELECTION}, {25, zelEVT_ELECTRODE_STATUS}, {4, zelEVT_PROJECT_ACTIVATED},
        {5, zelEVT_TASK_ACTIVATED}, {23, zelEVT_SEQUENCER_PHASE}, {49, zelEVT_LOG_ADDED},
        {18, zelEVT_MEASURING_STATUS}, {19, zelEVT_MEASURING_STATUS}, {50, zelEVT_EMERGENCY_STOP_STATUS},
        {20, zelEVT_MEASURE_PROGRESS}, {21, zelEVT_ELECTRODE_TEST_PROGRESS}, {39, zelEVT_NETWORK_CHANGED},
        {37, zelEVT_GPS_UPDATE}, {38, zelEVT_EXTENDER_STATUS}, {40, zelEVT_INSTRUMENT_INITIALIZED},
        {22, zelEVT_MEASURE_ERROR}, {51, zelEVT_NETWORK_REQUEST},
    };
    UIMessageServer::Connect(&screen, 0, 0);
    // Every code but quit and exit, which end things and are tested apart.
    for (int code = 0; code <= 60; ++code) {
        // The loop also posts codes that have no entry in the table; these must vanish without an
        // event and without stopping the server.
        if (code != MSG_THREAD_QUIT && code != MSG_EXIT_REQUEST) {
            ASSERT_TRUE(UIMessageServer::PostMessage(new Message(code, 7, 2.5)));
        }
    }
    ASSERT_TRUE(screen.Drain());

    std::vector<Seen> expected;
    for (int code = 0; code <= 60; ++code) {
        auto it = table.find(code);
        if (it == table.end() || code == MSG_THREAD_QUIT || code == MSG_EXIT_REQUEST)
            continue;
        // For the two measuring codes the posted 7 is replaced by a state, 1 for started and 0 for
        // stopped. Other codes pass it through.
        const int i = code == MSG_MEASURING_STARTED ? 1 : code == MSG_MEASURING_STOPPED ? 0 : 7;
        // Built in ascending code order, the order of posting, so the comparison also checks that
        // events are not reordered.
        expected.push_back({it->second, 6999, i, 2.5});
    }
    // Fatal, because the loop below indexes both lists by the same position. A stray event for an
    // unlisted code fails here.
    ASSERT_EQ(screen.events.size(), expected.size());
    for (size_t k = 0; k < expected.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(screen.events[k].type, expected[k].type);
        EXPECT_EQ(screen.events[k].id, expected[k].id);
        EXPECT_EQ(screen.events[k].intValue, expected[k].intValue);
        EXPECT_EQ(screen.events[k].doubleValue, expected[k].doubleValue);
    }
}

TEST_F(UIServerTest, ExitRequestReachesTheScreenOnceThenBecomesAQuitBroadcast)
{
    UIMessageServer::Connect(&screen, 0, 0);
    ProbeA::Connect(0, 0);
    ASSERT_TRUE(UIMessageServer::PostMessage(new Message(MSG_EXIT_REQUEST, 5)));
    ASSERT_TRUE(screen.PumpUntil([&] { return !screen.commands.empty(); }));
    EXPECT_EQ(screen.commands, std::vector<int>{5});
    // Delivering the exit also drops the handler, so nothing more is queued on a window that is
    // about to close. The other worker is still running at this point.
    EXPECT_EQ(UIMessageServer::GetEvtHandler(), nullptr);
    EXPECT_NE(ProbeA::Instance(), nullptr);

    // No handler now: the second request stops the other workers, not the server.
    ASSERT_TRUE(UIMessageServer::PostMessage(new Message(MSG_EXIT_REQUEST, 6)));
    ASSERT_TRUE(Eventually([] { return ProbeA::Instance() == nullptr; }));
    EXPECT_NE(UIMessageServer::Instance(), nullptr);
    // Gives a wrongly queued second command its chance to arrive before the count is checked.
    screen.Deliver();
    EXPECT_EQ(screen.commands.size(), 1u);
}

TEST_F(UIServerTest, WithoutHandlerEventsAreDroppedAndExitStopsTheOthers)
{
    UIMessageServer::Connect(nullptr, 0, 0);
    ProbeA::Connect(0, 0);
    // Posted ahead of the exit request, so the stop that follows also shows that a dropped event
    // did not hold up the server.
    ASSERT_TRUE(UIMessageServer::PostMessage(new Message(MSG_ANALYSIS_READY, 1)));
    ASSERT_TRUE(UIMessageServer::PostMessage(new Message(MSG_EXIT_REQUEST)));
    ASSERT_TRUE(Eventually([] { return ProbeA::Instance() == nullptr; }));
    EXPECT_NE(UIMessageServer::Instance(), nullptr);
}

TEST_F(UIServerTest, ConnectWhileRunningKeepsTheFirstHandlerAndHandOverMovesEvents)
{
    Screen other;
    UIMessageServer::Connect(&screen, 0, 0);
    // The second handler is ignored while the server runs; only SetEvtHandler replaces it.
    UIMessageServer::Connect(&other, 0, 0);
    EXPECT_EQ(UIMessageServer::GetEvtHandler(), &screen);
    EXPECT_EQ(GetUIEvtHandler(), &screen);
    EXPECT_TRUE(UIMessageServer::WaitUntilState(0, 100));

    // The main window takes the events over from the application when first shown.
    UIMessageServer::SetEvtHandler(&other);
    ASSERT_TRUE(UIMessageServer::PostMessage(new Message(MSG_GPS_UPDATE)));
    ASSERT_TRUE(other.Drain());
    ASSERT_EQ(other.events.size(), 1u);
    EXPECT_EQ(other.events[0].type, zelEVT_GPS_UPDATE);
    // Delivers once more so that an event sent to the old handler by mistake would be seen.
    screen.Deliver();
    EXPECT_TRUE(screen.events.empty());
}

TEST_F(UIServerTest, QuestionRoundTripGivesEachAskerItsOwnAnswer)
{
    UIMessageServer::Connect(&screen, 0, 0);
    g_measureErrorQuestion.SetCanAnswer(true);
    std::vector<std::pair<wxString, int>> shown;
    // Plays the user: runs on the test thread during delivery and picks the answer by the text
    // shown, so answers handed to the wrong asker would be noticed.
    screen.onEvent = [&](ZelEvent& ev) {
        if (ev.GetEventType() != zelEVT_MEASURE_ERROR)
            return;
        const wxString text = g_measureErrorQuestion.GetText();
        shown.emplace_back(text, ev.intValue);
        g_measureErrorQuestion.Answer(text == "Electrode 12: no contact" ? MEASURE_ERROR_TRY_AGAIN
                                                                          : MEASURE_ERROR_ACCEPT);
    };

    // Each question needs a thread of its own, since Ask waits for the answer and the test thread
    // has to stay free to deliver it.
    auto first = std::async(std::launch::async,
                            [] { return g_measureErrorQuestion.Ask("Electrode 12: no contact", 31); });
    auto second = std::async(std::launch::async,
                             [] { return g_measureErrorQuestion.Ask("Extender battery low", 3); });
    // Either question may come up first, so the checks below go by text and not by position.
    ASSERT_TRUE(screen.PumpUntil([&] { return shown.size() == 2; }));
    EXPECT_EQ(first.get(), MEASURE_ERROR_TRY_AGAIN);
    EXPECT_EQ(second.get(), MEASURE_ERROR_ACCEPT);
    // One question at a time, each shown with its own button set.
    for (const auto& [text, buttons] : shown)
        EXPECT_EQ(buttons, text == "Electrode 12: no contact" ? 31 : 3);
    // Two different texts rule out one question shown twice and the other never.
    EXPECT_NE(shown[0].first, shown[1].first);
    EXPECT_FALSE(g_measureErrorQuestion.IsOpen());
}

TEST_F(UIServerTest, QuestionNobodyCanAnswerGetsStopAtOnce)
{
    // Before the main window is shown (or with no window at all).
    UIMessageServer::Connect(&screen, 0, 0);
    EXPECT_FALSE(g_measureErrorQuestion.CanAnswer());
    // Asked on the test thread, so waiting here would hang for good; the stop has to come back at
    // once.
    EXPECT_EQ(g_measureErrorQuestion.Ask("Unstable current", 31), MEASURE_ERROR_STOP);
    ASSERT_TRUE(screen.Drain());
    EXPECT_TRUE(screen.events.empty()); // never reached the screen

    // Asked on the main thread, which is the one that would have to answer.
    g_measureErrorQuestion.SetCanAnswer(true);
    // Answering is now allowed, so it is the calling thread alone that makes this a stop.
    EXPECT_EQ(g_measureErrorQuestion.Ask("On the main thread", 31), MEASURE_ERROR_STOP);
    ASSERT_TRUE(screen.Drain());
    EXPECT_TRUE(screen.events.empty());

    // The window goes away while its question is open.
    screen.onEvent = [](ZelEvent& ev) {
        // Withdrawing the ability to answer has to wake the waiting asker with a stop, or its
        // worker would stay blocked after the window is gone.
        if (ev.GetEventType() == zelEVT_MEASURE_ERROR)
            g_measureErrorQuestion.SetCanAnswer(false);
    };
    auto asked = std::async(std::launch::async, [] { return g_measureErrorQuestion.Ask("Low current", 31); });
    ASSERT_TRUE(screen.PumpUntil([&] { return !screen.events.empty(); }));
    EXPECT_EQ(asked.get(), MEASURE_ERROR_STOP);
    g_measureErrorQuestion.Answer(MEASURE_ERROR_ACCEPT); // too late: ignored
    // The stored answer keeps the stop, so a late click cannot change what the asker was told.
    EXPECT_EQ(g_measureErrorQuestion.answer, MEASURE_ERROR_STOP);
}

TEST_F(UIServerTest, QuestionWithoutServerOrHandlerGetsStop)
{
    g_measureErrorQuestion.SetCanAnswer(true);
    EXPECT_EQ(UIMessageServer::Instance(), nullptr);
    EXPECT_EQ(g_measureErrorQuestion.Ask("No server", 31), MEASURE_ERROR_STOP);

    UIMessageServer::Connect(nullptr, 0, 0);
    // From another thread with answering allowed, so the missing handler is what brings the stop
    // and not the rule for the main thread.
    auto asked = std::async(std::launch::async, [] { return g_measureErrorQuestion.Ask("No handler", 31); });
    EXPECT_EQ(asked.get(), MEASURE_ERROR_STOP);
}

TEST_F(UIServerTest, StopAllGivesUpAnOpenQuestion)
{
    UIMessageServer::Connect(&screen, 0, 0);
    g_measureErrorQuestion.SetCanAnswer(true);
    auto asked = std::async(std::launch::async, [] { return g_measureErrorQuestion.Ask("Waiting", 31); });
    ASSERT_TRUE(screen.PumpUntil([&] { return !screen.events.empty(); }));
    // Confirms that the asker is really waiting. Nobody answers in this test, so the value further
    // down can only come from the shutdown.
    EXPECT_TRUE(g_measureErrorQuestion.IsOpen());
    EXPECT_TRUE(StopAllZelThreads());
    EXPECT_EQ(asked.get(), MEASURE_ERROR_STOP);
}

// The application clears the handler before its main loop ends: an event a
// worker is queueing at that moment must be through first, since queueing
// wakes the loop that is about to be deleted.
TEST(UIServerDelivery, ClearingTheHandlerWaitsForAnEventBeingQueued)
{
    class SlowScreen : public wxEvtHandler {
    public:
        void QueueEvent(wxEvent* ev) override
        {
            // Reports that the worker is inside the handler, then holds it there until the test
            // lets go.
            entered.set_value();
            release.get_future().wait();
            // A queued event belongs to the handler, and this one never passes it on.
            delete ev;
        }
        std::promise<void> entered;
        std::promise<void> release;
    } slow;
    UIMessageServer::SetEvtHandler(&slow);
    std::future<void> inside = slow.entered.get_future();
    std::thread worker([] { EXPECT_TRUE(UIMessageServer::QueueEvent(new wxCommandEvent())); });
    // From here the worker is known to be in the middle of queueing, so clearing the handler has
    // to meet it.
    inside.wait();

    std::atomic<pid_t> clearerTid{0};
    std::atomic<bool> cleared{false};
    std::thread clearer([&] {
        // The thread id is published first so that the test can watch this thread go to sleep
        // inside the next call.
        clearerTid = ThisThreadId();
        UIMessageServer::SetEvtHandler(nullptr);
        cleared = true;
    });
    // Waiting until the thread sleeps on a lock shows that it is held back. Checking the flag
    // alone would also pass if the thread had not started yet.
    ASSERT_TRUE(Eventually([&] { return clearerTid != 0 && AsleepOnALock(clearerTid); }));
    EXPECT_FALSE(cleared.load()) << "cleared while an event was still being queued on the handler";
    // Lets the queueing finish, which in turn frees the clearing thread; joining before this would
    // hang.
    slow.release.set_value();
    worker.join();
    clearer.join();
    EXPECT_TRUE(cleared.load());
    EXPECT_EQ(UIMessageServer::GetEvtHandler(), nullptr);
    // Without a handler the event is dropped, not queued.
    EXPECT_FALSE(UIMessageServer::QueueEvent(new wxCommandEvent()));
}
