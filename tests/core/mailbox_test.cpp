/*
 * Checks in which order messages leave the mailbox and who owns them at each moment. Messages go
 * in as raw pointers from new; the box frees those still waiting when it is cleared or destroyed,
 * and a receiver that takes one out must delete it. The timed reads run on a ManualClock installed
 * before the reader starts, so the test first waits for a sleeper to appear and then moves time by
 * hand. Frees are made visible by types whose destructors raise a counter in the test body.
 */
#include "support/eventually.h"
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "core/clock.h"
#include "core/fluke_reading.h"
#include "core/mailbox.h"
#include "core/measure_request.h"
#include "core/raw_data.h"

using namespace korvalin;
using namespace std::chrono_literals;

namespace {

using korvalin::test::Eventually;

// Counts destructions, so a test sees which messages and payloads were freed.
struct Counted : Message {
    Counted(int t, int* deaths) : Message(t), m_deaths(deaths) {}
    ~Counted() override { ++*m_deaths; }
    // Points at an int in the test body, which must outlive the message because the destructor
    // writes through it.
    int* m_deaths;
};

// What the measurement subsystem does: derive the full request from the core one.
struct CountedRequest : MeasureRequest {
    CountedRequest(int* deaths) : MeasureRequest(7, 3, 0), m_deaths(deaths) {}
    ~CountedRequest() override { ++*m_deaths; }
    int* m_deaths;
};

} // namespace

TEST(MailBox, MessagesComeOutInOrderAndOwnershipPasses)
{
    MailBox box;
    EXPECT_TRUE(box.IsEmpty());
    box.AddMessage(nullptr); // ignored
    for (int t : {23, 24, 25})
        box.AddMessage(new Message(t, t * 10, t / 2.0));
    EXPECT_EQ(box.Size(), 3u);
    for (int t : {23, 24, 25}) {
        Message* m = nullptr;
        ASSERT_TRUE(box.GetMessage(&m, 0));
        std::unique_ptr<Message> owned(m);
        EXPECT_EQ(m->type, t);
        EXPECT_EQ(m->intValue, t * 10);
        EXPECT_EQ(m->doubleValue, t / 2.0);
    }
    // A junk non-null value, so that the null check below proves a failed read writes null instead
    // of leaving the pointer as it was.
    Message* m = reinterpret_cast<Message*>(0x1);
    EXPECT_FALSE(box.GetMessage(&m, 0));
    EXPECT_EQ(m, nullptr);
}

TEST(MailBox, TimedWaitReturnsMessageAddedMidWaitOrTimesOut)
{
    ManualClock clock;
    ScopedClock scope(clock);
    MailBox box;

    // A message added while the reader waits is returned by that same call.
    auto reader = std::async(std::launch::async, [&] {
        Message* m = nullptr;
        bool got = box.GetMessage(&m, 30000);
        std::unique_ptr<Message> owned(m);
        return got && m && m->type == MSG_GPS_UPDATE;
    });
    ASSERT_TRUE(Eventually([&] { return clock.Sleepers() == 1; }));
    box.AddMessage(new Message(MSG_GPS_UPDATE));
    EXPECT_TRUE(reader.get());

    // Nothing comes: false once the time-out has passed on the clock, not before.
    auto empty = std::async(std::launch::async, [&] {
        Message* m = nullptr;
        // False only if the read failed and the pointer is null, so one result checks both.
        return box.GetMessage(&m, 30000) || m != nullptr;
    });
    // The reader must have set its deadline before the clock moves. Otherwise the 29999 ms could
    // pass before the wait began, and the last 1 ms would not end it.
    ASSERT_TRUE(Eventually([&] { return clock.Sleepers() == 1; }));
    clock.Advance(29999ms);
    EXPECT_EQ(empty.wait_for(20ms), std::future_status::timeout);
    clock.Advance(1ms);
    EXPECT_FALSE(empty.get());
}

TEST(MailBox, ClearDeletesWaitingMessagesAndLaterOnesStayAlive)
{
    int deaths = 0;
    MailBox box;
    box.AddMessage(new Counted(20, &deaths));
    box.AddMessage(new Counted(21, &deaths));
    box.Clear();
    EXPECT_EQ(deaths, 2);
    EXPECT_TRUE(box.IsEmpty());

    box.AddMessage(new Counted(22, &deaths));
    Message* m = nullptr;
    ASSERT_TRUE(box.GetMessage(&m, 0));
    EXPECT_EQ(deaths, 2); // handed out alive
    delete m;
    EXPECT_EQ(deaths, 3);
}

TEST(MailBox, DestroyingFreesWaitingMessagesWithTheirPayloads)
{
    int messages = 0, requests = 0;
    {
        MailBox box;
        box.AddMessage(new Counted(20, &messages));
        // Two destructors have to run here: the box frees the message, and the message frees the
        // request it carries.
        box.AddMessage(new TriggMessage(new CountedRequest(&requests)));
        box.AddMessage(new RawDataMessage(new RawData));
        box.AddMessage(new FlukeMeasurementMessage(new FlukeReading{"meter", 1.2345, 1, 3, 10, 1}));
    }
    EXPECT_EQ(messages, 1);
    EXPECT_EQ(requests, 1);
}

TEST(Messages, ReceiverMayTakeThePayloadOut)
{
    auto* buf = new RawData;
    buf->count = 4096;
    auto* msg = new RawDataMessage(buf);
    EXPECT_EQ(msg->type, MSG_RAW_DATA);
    RawData* kept = msg->buffer;
    // Clearing the member is what passes ownership. With the pointer left in place the message
    // would free the buffer, and kept would dangle.
    msg->buffer = nullptr;
    delete msg;
    EXPECT_EQ(kept->count, 4096u); // still ours
    delete kept;

    int requests = 0;
    auto* trig = new TriggMessage(new CountedRequest(&requests));
    EXPECT_EQ(trig->type, MSG_START_MEASURING);
    EXPECT_EQ(trig->request->taskId, 7);
    EXPECT_EQ(trig->request->stationId, 3);
    delete trig; // through the base class: the derived request goes too
    EXPECT_EQ(requests, 1);
}
