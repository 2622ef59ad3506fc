/*
 * Turns worker messages into events that window code can bind to. MakeZelEvent looks up the event
 * type for the message code, allocates an event of that type and copies the message's two numbers
 * into it, so the event keeps no pointer to the message. The event types are made during static
 * initialisation, and code that runs before that must not use them.
 */
#include "core/zel_event.h"

#include "core/message.h"

namespace korvalin {

wxIMPLEMENT_DYNAMIC_CLASS(ZelEvent, wxEvent);

// The run-time class information creates objects through this constructor, so it must stay
// callable without arguments. Such an event has no real type yet.
ZelEvent::ZelEvent() : wxEvent(kId, wxEVT_NULL)
{
    // A plain wxEvent stays at the window it was sent to; this level lets it climb to the parents
    // until a handler takes it.
    m_propagationLevel = wxEVENT_PROPAGATE_MAX;
}

ZelEvent::ZelEvent(wxEventType eventType, int value) : wxEvent(kId, eventType), intValue(value)
{
    m_propagationLevel = wxEVENT_PROPAGATE_MAX;
}

// Clone relies on this constructor. The base copy brings the id, type and propagation level along,
// so only the fields added here are listed; a new field must join them or clones lose its value.
ZelEvent::ZelEvent(const ZelEvent& other)
    : wxEvent(other), doubleValue(other.doubleValue), intValue(other.intValue)
{
}

// Both numbers are overwritten together, so a value given to the constructor survives only when
// msg is null.
void ZelEvent::SetPayload(const Message* msg)
{
    if (!msg)
        return;
    intValue = msg->intValue;
    doubleValue = msg->doubleValue;
}

// Made in this order during static initialisation; code refers to the types
// by name only, their values are whatever the library hands out.
const wxEventType g_zelEventTable[25] = {
    wxNewEventType(), wxNewEventType(), wxNewEventType(), wxNewEventType(), wxNewEventType(),
    wxNewEventType(), wxNewEventType(), wxNewEventType(), wxNewEventType(), wxNewEventType(),
    wxNewEventType(), wxNewEventType(), wxNewEventType(), wxNewEventType(), wxNewEventType(),
    wxNewEventType(), wxNewEventType(), wxNewEventType(), wxNewEventType(), wxNewEventType(),
    wxNewEventType(), wxNewEventType(), wxNewEventType(), wxNewEventType(), wxNewEventType(),
};

// Each tag copies its number out of the table, so the table must stay defined above the tags:
// within one source file, objects are initialised in order of definition, and a tag placed earlier
// would copy a zero.
const wxEventTypeTag<ZelEvent> zelEVT_ANALYSIS_READY(g_zelEventTable[2]);
const wxEventTypeTag<ZelEvent> zelEVT_DATA_CHANGED(g_zelEventTable[3]);
const wxEventTypeTag<ZelEvent> zelEVT_ELECTRODE_TEST_RESULT(g_zelEventTable[4]);
const wxEventTypeTag<ZelEvent> zelEVT_USER_SELECTION(g_zelEventTable[5]);
const wxEventTypeTag<ZelEvent> zelEVT_ELECTRODE_STATUS(g_zelEventTable[6]);
const wxEventTypeTag<ZelEvent> zelEVT_PROJECT_ACTIVATED(g_zelEventTable[7]);
const wxEventTypeTag<ZelEvent> zelEVT_TASK_ACTIVATED(g_zelEventTable[8]);
const wxEventTypeTag<ZelEvent> zelEVT_SEQUENCER_PHASE(g_zelEventTable[10]);
const wxEventTypeTag<ZelEvent> zelEVT_LOG_ADDED(g_zelEventTable[11]);
const wxEventTypeTag<ZelEvent> zelEVT_MEASURING_STATUS(g_zelEventTable[12]);
const wxEventTypeTag<ZelEvent> zelEVT_EMERGENCY_STOP_STATUS(g_zelEventTable[13]);
const wxEventTypeTag<ZelEvent> zelEVT_MEASURE_PROGRESS(g_zelEventTable[14]);
const wxEventTypeTag<ZelEvent> zelEVT_ELECTRODE_TEST_PROGRESS(g_zelEventTable[15]);
const wxEventTypeTag<ZelEvent> zelEVT_NETWORK_CHANGED(g_zelEventTable[16]);
const wxEventTypeTag<ZelEvent> zelEVT_GPS_UPDATE(g_zelEventTable[17]);
const wxEventTypeTag<ZelEvent> zelEVT_EXTENDER_STATUS(g_zelEventTable[18]);
const wxEventTypeTag<ZelEvent> zelEVT_INIT_THREADS(g_zelEventTable[19]);
const wxEventTypeTag<ZelEvent> zelEVT_INSTRUMENT_INITIALIZED(g_zelEventTable[20]);
const wxEventTypeTag<ZelEvent> zelEVT_GOTO_PAGE(g_zelEventTable[22]);
const wxEventTypeTag<ZelEvent> zelEVT_MEASURE_ERROR(g_zelEventTable[23]);
const wxEventTypeTag<ZelEvent> zelEVT_PAGEMGR_NAVIGATE(g_zelEventTable[24]);
const wxEventTypeTag<ZelEvent> zelEVT_NETWORK_REQUEST(wxNewEventType());

// The tags convert to plain event types on return. No case yields zelEVT_INIT_THREADS,
// zelEVT_GOTO_PAGE or zelEVT_PAGEMGR_NAVIGATE, so MakeZelEvent can't produce those three.
wxEventType ZelEventTypeForMessage(int code)
{
    switch (code) {
    case MSG_ANALYSIS_READY: return zelEVT_ANALYSIS_READY;
    case MSG_DATA_CHANGED: return zelEVT_DATA_CHANGED;
    case MSG_ELECTRODE_TEST_RESULT: return zelEVT_ELECTRODE_TEST_RESULT;
    case MSG_USER_SELECTION: return zelEVT_USER_SELECTION;
    case MSG_ELECTRODE_STATUS: return zelEVT_ELECTRODE_STATUS;
    case MSG_PROJECT_ACTIVATED: return zelEVT_PROJECT_ACTIVATED;
    case MSG_TASK_ACTIVATED: return zelEVT_TASK_ACTIVATED;
    case MSG_SEQUENCER_PHASE: return zelEVT_SEQUENCER_PHASE;
    case MSG_LOG_ADDED: return zelEVT_LOG_ADDED;
    // Start and stop share one type, so a single binding hears both; MakeZelEvent tells them apart
    // by the int.
    case MSG_MEASURING_STARTED:
    case MSG_MEASURING_STOPPED: return zelEVT_MEASURING_STATUS;
    case MSG_EMERGENCY_STOP_STATUS: return zelEVT_EMERGENCY_STOP_STATUS;
    case MSG_MEASURE_PROGRESS: return zelEVT_MEASURE_PROGRESS;
    case MSG_ELECTRODE_TEST_PROGRESS: return zelEVT_ELECTRODE_TEST_PROGRESS;
    case MSG_NETWORK_CHANGED: return zelEVT_NETWORK_CHANGED;
    case MSG_GPS_UPDATE: return zelEVT_GPS_UPDATE;
    case MSG_EXTENDER_STATUS: return zelEVT_EXTENDER_STATUS;
    case MSG_MEASUREMGR_READY: return zelEVT_INSTRUMENT_INITIALIZED;
    case MSG_MEASURE_ERROR: return zelEVT_MEASURE_ERROR;
    case MSG_NETWORK_REQUEST: return zelEVT_NETWORK_REQUEST;
    default: return wxEVT_NULL;
    }
}

// The caller owns the returned event until it hands it on, and must expect null for a code without
// an event type.
ZelEvent* MakeZelEvent(const Message& msg)
{
    const wxEventType type = ZelEventTypeForMessage(msg.type);
    if (type == wxEVT_NULL)
        return nullptr;
    auto* ev = new ZelEvent(type, 0);
    ev->SetPayload(&msg);
    // This has to follow SetPayload, which would otherwise overwrite the flag. A stop message
    // carrying int 7 and double 2.5 ends as 0 and 2.5.
    if (msg.type == MSG_MEASURING_STARTED)
        ev->intValue = 1;
    else if (msg.type == MSG_MEASURING_STOPPED)
        ev->intValue = 0;
    return ev;
}

} // namespace korvalin
