#ifndef KORVALIN_CORE_MEASURE_REQUEST_H
#define KORVALIN_CORE_MEASURE_REQUEST_H

namespace korvalin {

// The request that starts a measurement, carried by a TriggMessage to the
// measure manager, which owns it from then on.
//
// This is the part the runtime core needs to move and free the request. The
// measurement subsystem derives its full request from it and adds the copy of
// the acquisition settings there; the virtual destructor lets a TriggMessage
// destroy the whole derived object, settings included.
struct MeasureRequest {
    MeasureRequest() = default;
    MeasureRequest(int task, int station, int flags = 0)
        : taskId(task), stationId(station), flag(flags) {}
    virtual ~MeasureRequest() = default;

    MeasureRequest(const MeasureRequest&) = default;
    MeasureRequest& operator=(const MeasureRequest&) = default;

    int taskId = -1;
    int stationId = -1;
    int flag = 0;
};

} // namespace korvalin

#endif
