#ifndef KORVALIN_CORE_MESSAGE_H
#define KORVALIN_CORE_MESSAGE_H

// Numbered messages between worker threads and to the UI message server.
// Whoever holds a Message pointer owns it: posting hands it over, the mailbox
// owns what waits in it, and the receiver deletes what it took out.

#include <wx/string.h>

namespace korvalin {

struct FlukeReading;
struct MeasureRequest;
struct RawData;

// One vocabulary of message codes for the whole program. A broadcast reaches
// every listed worker; each ignores the codes it does not handle.
enum MessageCode : int {
    MSG_THREAD_QUIT = 1,             // consumed by ZelThread::GetMessage: ends the worker loop
    MSG_EXIT_REQUEST = 2,            // to UI: becomes the exit menu command
    MSG_PROJECT_ACTIVATED = 4,       // broadcast to all
    MSG_TASK_ACTIVATED = 5,          // broadcast to all
    MSG_START_MEASURING = 10,        // TriggMessage owning a MeasureRequest
    MSG_TRIGGER = 11,
    START_ACQUISITION = 12,
    PAUS_ACQUISITION = 13,
    STOP_ACQUISITION = 14,
    MSG_ACQ_FLUSH = 15,
    MSG_STOP_MEASURING = 16,
    MSG_MEASURING_STARTED = 18,      // broadcast to others; event int 1
    MSG_MEASURING_STOPPED = 19,      // broadcast to others; event int 0
    MSG_MEASURE_PROGRESS = 20,       // int: measures remaining, double: total
    MSG_ELECTRODE_TEST_PROGRESS = 21,// int: tested so far, double: total
    MSG_MEASURE_ERROR = 22,          // int: button set; text and answer in g_measureErrorQuestion
    MSG_SEQUENCER_PHASE = 23,        // int: phase
    MSG_ELECTRODE_TEST_RESULT = 24,  // int: entry of the sequencer's electrode list
    MSG_ELECTRODE_STATUS = 25,
    MSG_RAW_DATA = 26,               // RawDataMessage owning the buffer
    MSG_ANALYSIS_READY = 27,
    START_OF_DATA = 28,
    PAUS_OF_DATA = 29,
    END_OF_DATA = 30,
    NEW_MEASURE = 31,
    COLLECT_DATA = 32,
    SYNC_PHASE = 33,
    MEASURE_DONE = 34,
    MSG_ACQ_READ_ERROR = 35,
    MSG_DATA_CHANGED = 36,
    MSG_GPS_UPDATE = 37,
    MSG_EXTENDER_STATUS = 38,
    MSG_NETWORK_CHANGED = 39,
    MSG_MEASUREMGR_READY = 40,       // broadcast to others
    MSG_USER_SELECTION = 41,
    MSG_FLUKE_CONNECT = 42,
    MSG_FLUKE_LOCAL = 43,
    MSG_FLUKE_VOLTAGE = 44,
    MSG_FLUKE_CURRENT_LOW = 45,
    MSG_FLUKE_CURRENT_HIGH = 46,
    MSG_FLUKE_MEASURE = 47,          // int: number of samples
    FLUKE_MEASUREMENT_DONE = 48,     // FlukeMeasurementMessage owning the reply
    MSG_LOG_ADDED = 49,
    MSG_EMERGENCY_STOP_STATUS = 50,
    MSG_NETWORK_REQUEST = 51,
    MSG_ELECTRODE_TEST_START = 53,   // relay switching begins (every worker)
    MSG_ELECTRODE_TEST_STOP = 54,    // relay switching done (every worker)
};

struct Message {
    Message() = default;
    explicit Message(int t, int i = 0, double d = 0.0) : type(t), intValue(i), doubleValue(d) {}
    virtual ~Message() = default;

    // Copies carry the three base fields only; payload owners forbid copying.
    Message(const Message&) = default;
    Message& operator=(const Message&) = default;

    int type = 0;
    int intValue = 0;
    double doubleValue = 0.0;
};

// A raw sample buffer on its way to the analyzer or back. A receiver that keeps
// the buffer sets `buffer` to null before deleting the message.
struct RawDataMessage : Message {
    explicit RawDataMessage(RawData* b = nullptr) : Message(MSG_RAW_DATA), buffer(b) {}
    ~RawDataMessage() override;
    RawDataMessage(const RawDataMessage&) = delete;
    RawDataMessage& operator=(const RawDataMessage&) = delete;

    RawData* buffer;
};

// Starts a measurement; the measure manager takes the request or lets it go with the message.
struct TriggMessage : Message {
    explicit TriggMessage(MeasureRequest* r = nullptr) : Message(MSG_START_MEASURING), request(r) {}
    ~TriggMessage() override;
    TriggMessage(const TriggMessage&) = delete;
    TriggMessage& operator=(const TriggMessage&) = delete;

    MeasureRequest* request;
};

// A multimeter reading for the analyzer. A receiver that keeps the reading
// sets `reading` to null before deleting the message.
struct FlukeMeasurementMessage : Message {
    explicit FlukeMeasurementMessage(FlukeReading* r = nullptr) : Message(FLUKE_MEASUREMENT_DONE), reading(r) {}
    ~FlukeMeasurementMessage() override;
    FlukeMeasurementMessage(const FlukeMeasurementMessage&) = delete;
    FlukeMeasurementMessage& operator=(const FlukeMeasurementMessage&) = delete;

    FlukeReading* reading;
};

} // namespace korvalin

#endif
