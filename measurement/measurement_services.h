#ifndef KORVALIN_MEASUREMENT_MEASUREMENT_SERVICES_H
#define KORVALIN_MEASUREMENT_MEASUREMENT_SERVICES_H

// What the lower layers reach of measurement control, installed in one step
// for a whole measure: the switch's view of the channel assignment and its
// channel optimizer, the receiver's and the devices' views of the measure
// records, the instrument's and the storage's calls into measurement
// control (protocol loading, user selection, active project, task and
// station), the task objects (spread, protocol, station) with the spread's
// last-address lookup, the receiver's link to the acquisition threads and
// the transmitter's status decoding.
//
// Start-up keeps one MeasurementServices for the life of the program; a
// test keeps one for its fixture. Destruction puts back what was installed
// before. The result views' data manager lives above this layer: the
// program installs it itself (SetDataMgr).

#include <memory>

namespace korvalin {

class MeasurementServices {
public:
    MeasurementServices();
    ~MeasurementServices();
    MeasurementServices(const MeasurementServices&) = delete;
    MeasurementServices& operator=(const MeasurementServices&) = delete;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace korvalin

#endif
