// The measure-error question on the screen: a worker thread blocked in its
// question, the dialog shown from the question event, the operator's answer
// handed back to the worker.

#include "tests/ui/dialog_fixture.h"

#include "core/config_keys.h"
#include "core/sync.h"
#include "core/ui_msg_server.h"
#include "core/zel_event.h"
#include "core/zel_thread.h"
#include "ui/kit/art_ids.h"
#include "ui/kit/help_dialog.h"
#include "ui/kit/measure_error_dialog.h"

#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/textctrl.h>

#include <chrono>
#include <future>

using namespace korvalin;
using namespace korvalin::test;
using namespace std::chrono_literals;

namespace {

// Plays both sides of a measure-error question: a worker thread blocks in Ask while the main loop
// shows the dialog and a script or callback answers as the operator. The question arrives at
// m_screen as an event; its handler first arranges the operator's part, then calls
// AnswerMeasureErrorQuestion, and counts the question as answered when that returns. A test
// therefore waits for the count with the loop running and only then reads the worker's future.
// Reading it earlier would block the very thread that has to show the dialog.
class MeasureErrorTest : public DialogTest {
protected:
    void SetUp() override
    {
        DialogTest::SetUp();
        // A skip in the base SetUp does not end this function by itself, so nothing further is
        // connected.
        if (IsSkipped())
            return;
        // The support help is expected to show this address in its text.
        WriteConfigText(keys::kUISupportMail.path, wxT("service@field-unit.test"));
        m_screen.Bind(zelEVT_MEASURE_ERROR, [this](ZelEvent& e) {
            offered.push_back(e.intValue);
            // A callback set by AskAndAnswerBy goes before any waiting script.
            if (onShow) {
                // Deferred, because no dialog exists yet; the callback runs from inside the loop
                // opened by the call below.
                Later([this] {
                    wxDialog* d = ActiveModal();
                    ASSERT_NE(d, nullptr);
                    onShow(*d);
                });
            } else if (!scripts.empty()) {
                // Each question uses up one script, in the order they were queued.
                scripts.front()->Start();
                scripts.erase(scripts.begin());
            }
            AnswerMeasureErrorQuestion(Frame(), e.intValue);
            ++answered;
        });
        UIMessageServer::Connect(&m_screen, 0, 0);
        g_measureErrorQuestion.SetCanAnswer(true);
    }
    void TearDown() override
    {
        // Questions are switched off before the threads are stopped, and the handler is cleared
        // last, since m_screen dies with the fixture while the message server would still hold its
        // address.
        g_measureErrorQuestion.SetCanAnswer(false);
        StopAllZelThreads();
        UIMessageServer::SetEvtHandler(nullptr);
        DialogTest::TearDown();
    }

    // A worker asking; its answer once the operator gave it.
    static std::future<int> Ask(const wxString& text, int offered)
    {
        // The async policy forces a real thread; a deferred call would run inside get() on the
        // main thread and block the loop. The text is captured by value, as the caller's string
        // may be gone before the worker reads it.
        return std::async(std::launch::async, [=] { return g_measureErrorQuestion.Ask(text, offered); });
    }
    // Asks, answers through script, and gives the worker's answer (0 when
    // the question never came).
    int AskAndAnswer(int offered, ModalScript& script, const wxString& text = wxT("Electrode 7: no contact"))
    {
        // Only the pointer is queued, so the script must live until the question is answered.
        scripts.push_back(&script);
        // Read before the worker starts, so that its answer is sure to raise the count above this
        // value.
        const int before = answered;
        auto worker = Ask(text, offered);
        if (!Until([&] { return answered > before; }))
            return 0;
        EXPECT_TRUE(script.Done());
        return worker.get();
    }

    // Asks and lets show answer the dialog (by hand: it opens the help window
    // inside, and ends the dialog only once that window's loop has ended).
    int AskAndAnswerBy(int offered, std::function<void(wxDialog&)> show)
    {
        onShow = std::move(show);
        const int before = answered;
        auto worker = Ask(wxT("Electrode 7: no contact"), offered);
        const bool came = Until([&] { return answered > before; });
        // Cleared so that later questions go back to the queued scripts.
        onShow = nullptr;
        return came ? worker.get() : 0;
    }

    wxEvtHandler m_screen;
    std::function<void(wxDialog&)> onShow;
    std::vector<ModalScript*> scripts;
    // The answer masks in the order their questions arrived.
    std::vector<int> offered;
    int answered = 0;
};

} // namespace

TEST_F(MeasureErrorTest, OfferedAnswersGiveTheirRowsAndTheKeysTheirCodes)
{
    // The offered value is a bit mask: 3 is 1 + 2 and gives rows 1 and 2, 12 gives 4 and 8. Rows
    // keep a fixed order with 4 before 2, and 0 offers the same rows as 31. Escape answers 1 even
    // for 12, where no such row exists, while F10 answers 2 only if that row is there.
    struct Case {
        int offered;
        std::vector<int> rows;
        int key;
        int answer; // 0: the key does nothing, then Stop is chosen
    } cases[] = {
        {0, {1, 4, 2, 8, 16}, WXK_ESCAPE, 1},
        {31, {1, 4, 2, 8, 16}, WXK_F10, 2},
        {3, {1, 2}, WXK_F10, 2},
        {3, {1, 2}, WXK_CANCEL, 1},
        {1, {1}, WXK_F10, 0},
        {12, {4, 8}, WXK_ESCAPE, 1},
        {12, {4, 8}, WXK_F10, 0},
        {9, {1, 8}, WXK_F10, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "offered " << c.offered << " key " << c.key);
        ModalScript script;
        script.Then([&](wxDialog& d) {
            EXPECT_EQ(d.GetTitle(), GetStr(strid::MEASURING_ERROR));
            EXPECT_EQ(RowIds(&d), c.rows);
            EXPECT_EQ(ListOf(&d)->GetFocusIndex(), 0);
            auto* message = wxDynamicCast(d.FindWindow(1), wxTextCtrl);
            ASSERT_NE(message, nullptr);
            EXPECT_EQ(message->GetValue(), wxT("Electrode 7: no contact"));
            // The message must not take the focus, so that keys stay with the answer rows.
            EXPECT_FALSE(message->AcceptsFocus());
            EXPECT_GE(message->GetSize().y, 125);
            Press(&d, c.key);
        });
        // For mask 12 with F10, the first step leaves the dialog open; this step proves it and
        // presses Escape, so the worker gets 1.
        if (c.answer == 0)
            script.Then([](wxDialog& d) {
                EXPECT_TRUE(d.IsModal());
                Press(&d, WXK_ESCAPE);
            });
        EXPECT_EQ(AskAndAnswer(c.offered, script), c.answer == 0 ? 1 : c.answer);
        EXPECT_EQ(offered.back(), c.offered);
    }
}

TEST_F(MeasureErrorTest, EachAnswerRowHandsItsCodeToTheWorker)
{
    // Code 16 is left out because its row opens the help and gives the worker no answer.
    for (int code : {1, 2, 4, 8}) {
        ModalScript script;
        script.Then([code](wxDialog& d) { Choose(d, code); });
        EXPECT_EQ(AskAndAnswer(31, script), code);
    }
}

TEST_F(MeasureErrorTest, AnyOtherEndOfTheDialogIsStop)
{
    // None of these is an answer: 16 is the support row and 3 combines two codes. The worker must
    // get 1, not the raw value.
    for (int forced : {int(wxID_CANCEL), int(wxID_OK), 16, 3}) {
        ModalScript script;
        script.Then([forced](wxDialog& d) { d.EndModal(forced); });
        EXPECT_EQ(AskAndAnswer(31, script), 1) << forced;
    }
    ModalScript closed;
    closed.Then([](wxDialog& d) { d.Close(); });
    EXPECT_EQ(AskAndAnswer(31, closed), 1);
}

TEST_F(MeasureErrorTest, SupportRowOpensTheSupportHelpAndTheQuestionStays)
{
    bool helpShown = false;
    EXPECT_EQ(AskAndAnswerBy(31,
                             [&](wxDialog& d) {
                                 // Arranged before the row is chosen, because that choice opens
                                 // the help and comes back only when the help has closed.
                                 InTheHelp(
                                     [&](wxDialog& help) {
                                         helpShown = true;
                                         const HelpShown shown = ReadHelp(help);
                                         EXPECT_NE(shown.text.Find(wxT("Support mail")), wxNOT_FOUND);
                                         EXPECT_NE(shown.text.Find(wxT("Scan here to contact service@field-unit.test")),
                                                   wxNOT_FOUND);
                                         EXPECT_EQ(shown.pictures, (std::vector<wxString>{
                                                                       zelART_HELP_ACTIVE_GUIDANCE_BANNER,
                                                                       zelART_HELP_ERROR_MESSAGE_MAILOUT_QR}));
                                     },
                                     WXK_ESCAPE);
                                 Choose(d, 16);
                                 // The question is still there to be answered.
                                 EXPECT_TRUE(d.IsModal());
                                 // Only this choice ends the question, so the worker gets 4 and
                                 // nothing of the earlier 16.
                                 Choose(d, 4);
                             }),
              4);
    EXPECT_TRUE(helpShown);
}

TEST_F(MeasureErrorTest, HelpKeyShowsTheHelpOfTheFocusedRowById)
{
    // The focus is a row index, not a code. With 31 the rows are 1, 4, 2, 8, 16, so index 4 is the
    // support row; with 17 they are 1 and 16, so it is index 1.
    struct Case {
        int offered;
        int focus;
        bool support;
    } cases[] = {
        {31, 4, true},
        {31, 0, false},
        {31, 3, false},
        // Fewer rows: the support row is the second; the fifth is nobody.
        {17, 1, true},
        {17, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.offered << " row " << c.focus);
        // The text checks sit inside the help callback; without this flag the test would pass if
        // the help never opened.
        bool helpShown = false;
        EXPECT_EQ(AskAndAnswerBy(c.offered,
                                 [&](wxDialog& d) {
                                     ListOf(&d)->SetFocusTo(c.focus);
                                     InTheHelp(
                                         [&](wxDialog& help) {
                                             helpShown = true;
                                             const HelpShown shown = ReadHelp(help);
                                             EXPECT_EQ(shown.text.Find(wxT("Support mail")) != wxNOT_FOUND, c.support);
                                             EXPECT_EQ(shown.text.Find(wxT("Error Pop-ups")) != wxNOT_FOUND,
                                                       !c.support);
                                         },
                                         WXK_F9);
                                     // The first F9 opens the help and the one given to InTheHelp
                                     // closes it; the question must outlast both.
                                     Press(&d, WXK_F9);
                                     EXPECT_TRUE(d.IsModal());
                                     Choose(d, 1);
                                 }),
                  1);
        EXPECT_TRUE(helpShown);
    }
}

TEST_F(MeasureErrorTest, WorkersWaitWhileTheDialogIsOpenAndAskInTurn)
{
    ModalScript first;
    ModalScript second;
    std::future<int> worker1;
    std::future<int> worker2;
    // Runs only once the loop turns in Until below, by which time worker1 has been assigned.
    first.Then([&](wxDialog& d) {
        EXPECT_EQ(static_cast<wxTextCtrl*>(d.FindWindow(1))->GetValue(), wxT("Transmitter current unstable"));
        // The other asker waits its turn meanwhile.
        worker2 = Ask(wxT("Extender battery low"), 3);
        EXPECT_EQ(worker1.wait_for(50ms), std::future_status::timeout);
        EXPECT_EQ(worker2.wait_for(50ms), std::future_status::timeout);
        // Answers the first worker with 8; the second question can be shown only after this dialog
        // has ended.
        Choose(d, 8);
    });
    second.Then([&](wxDialog& d) {
        EXPECT_EQ(static_cast<wxTextCtrl*>(d.FindWindow(1))->GetValue(), wxT("Extender battery low"));
        EXPECT_EQ(RowIds(&d), (std::vector<int>{1, 2}));
        Choose(d, 2);
    });
    // Queued by hand, as AskAndAnswer would wait for the first answer before a second question
    // could be followed.
    scripts = {&first, &second};
    worker1 = Ask(wxT("Transmitter current unstable"), 31);
    ASSERT_TRUE(Until([&] { return answered == 2; }));
    EXPECT_EQ(worker1.get(), 8);
    EXPECT_EQ(worker2.get(), 2);
    // One event for each question, in the order asked, each with its own mask.
    EXPECT_EQ(offered, (std::vector<int>{31, 3}));
    EXPECT_FALSE(g_measureErrorQuestion.IsOpen());
}

TEST_F(MeasureErrorTest, NoOpenQuestionShowsNothing)
{
    ModalScript none;
    none.Start();
    // Called directly with no worker asking. It has to return by itself, since the script has no
    // step that would end a dialog.
    AnswerMeasureErrorQuestion(Frame(), 31);
    Settle();
    EXPECT_TRUE(none.Done());
}
