#ifndef KORVALIN_CORE_ZEL_EVENT_H
#define KORVALIN_CORE_ZEL_EVENT_H

// The event by which worker news reaches the screen, and its 26 event types.

#include <wx/event.h>

namespace korvalin {

struct Message;

class ZelEvent : public wxEvent {
public:
    static constexpr int kId = 6999;

    ZelEvent();
    ZelEvent(wxEventType eventType, int value);
    ZelEvent(const ZelEvent& other);

    // Copies the message's int and double; nothing for a null message.
    void SetPayload(const Message* msg);

    wxEvent* Clone() const override { return new ZelEvent(*this); }
    wxEventCategory GetEventCategory() const override { return wxEVT_CATEGORY_THREAD; }

    int GetInt() const { return intValue; }
    double GetDouble() const { return doubleValue; }

    double doubleValue = 0.0;
    int intValue = 0;

private:
    wxDECLARE_DYNAMIC_CLASS(ZelEvent);
};

// The 26 event types, in the order they are made: a table of 25 (slots 0, 1,
// 9 and 21 unused), then the network request apart.
extern const wxEventType g_zelEventTable[25];

wxDECLARE_EVENT(zelEVT_ANALYSIS_READY, ZelEvent);
wxDECLARE_EVENT(zelEVT_DATA_CHANGED, ZelEvent);
wxDECLARE_EVENT(zelEVT_ELECTRODE_TEST_RESULT, ZelEvent);
wxDECLARE_EVENT(zelEVT_USER_SELECTION, ZelEvent);
wxDECLARE_EVENT(zelEVT_ELECTRODE_STATUS, ZelEvent);
wxDECLARE_EVENT(zelEVT_PROJECT_ACTIVATED, ZelEvent);
wxDECLARE_EVENT(zelEVT_TASK_ACTIVATED, ZelEvent);
wxDECLARE_EVENT(zelEVT_SEQUENCER_PHASE, ZelEvent);
wxDECLARE_EVENT(zelEVT_LOG_ADDED, ZelEvent);
wxDECLARE_EVENT(zelEVT_MEASURING_STATUS, ZelEvent);
wxDECLARE_EVENT(zelEVT_EMERGENCY_STOP_STATUS, ZelEvent);
wxDECLARE_EVENT(zelEVT_MEASURE_PROGRESS, ZelEvent);
wxDECLARE_EVENT(zelEVT_ELECTRODE_TEST_PROGRESS, ZelEvent);
wxDECLARE_EVENT(zelEVT_NETWORK_CHANGED, ZelEvent);
wxDECLARE_EVENT(zelEVT_GPS_UPDATE, ZelEvent);
wxDECLARE_EVENT(zelEVT_EXTENDER_STATUS, ZelEvent);
wxDECLARE_EVENT(zelEVT_INIT_THREADS, ZelEvent);
wxDECLARE_EVENT(zelEVT_INSTRUMENT_INITIALIZED, ZelEvent);
wxDECLARE_EVENT(zelEVT_GOTO_PAGE, ZelEvent);
wxDECLARE_EVENT(zelEVT_MEASURE_ERROR, ZelEvent);
wxDECLARE_EVENT(zelEVT_PAGEMGR_NAVIGATE, ZelEvent);
wxDECLARE_EVENT(zelEVT_NETWORK_REQUEST, ZelEvent);

// The event type a message code becomes on the screen; wxEVT_NULL for codes
// that have none.
wxEventType ZelEventTypeForMessage(int code);

// A new event for msg (payload copied; the measuring-status int set to 1 for
// MSG_MEASURING_STARTED and 0 for MSG_MEASURING_STOPPED), or null when the
// code has no event.
ZelEvent* MakeZelEvent(const Message& msg);

} // namespace korvalin

#endif
