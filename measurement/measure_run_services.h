#ifndef KORVALIN_MEASUREMENT_MEASURE_RUN_SERVICES_H
#define KORVALIN_MEASUREMENT_MEASURE_RUN_SERVICES_H

// What a measuring run needs of measurement control below it, installed in
// one step beside InstallMeasurementServices: the switch's view of the
// channel assignment and the active spread (g_switchMeasureCallsSeam), the
// receiver's view of the assignment it sets itself up for
// (g_receiverMeasureViewSeam), the instrument's calls into the protocol and
// spread when a task is made active (g_instrumentMeasureCallsSeam) and the
// storage's calls into the measure manager (g_measureManagerSeam).
//
// A whole measure on the instrument also needs, from the other layers:
// InstallMeasurementServices, InstallTxStatusDecoding, InstallReceiverLink
// (with the acquisition threads connected) and the result views' data
// manager (g_dataMgrSeam.Set(&DataMgr::Instance())).

namespace korvalin {

void InstallMeasureRunServices();
// Takes away those of them still installed (shut-down, tests).
void RemoveMeasureRunServices();

} // namespace korvalin

#endif
