/*
 * Holds the wiring of the program's service seams as one ordered table and walks it in both
 * directions. InstallProgramSeams calls each row's install from first to last; RemoveProgramSeams
 * calls each remove from last to first, so a row is taken away before the rows installed ahead of
 * it. The checks in a row are not run here; they let a caller ask whether a seam is filled.
 */
#include "app/program_seams.h"

#include "acquisition/acquisition_services.h"
#include "app/measure_mgr_link.h"
#include "devices/fluke.h"
#include "devices/instrument.h"
#include "devices/measure_views.h"
#include "devices/receiver.h"
#include "devices/switch_calls.h"
#include "devices/tx_status.h"
#include "hw/communication_bus.h"
#include "hw/txspi.h"
#include "measurement/measurement_services.h"
#include "remote/scpi_instrument_link.h"
#include "remote/scpi_server.h"
#include "results/results_services.h"
#include "storage/raw_file_collector.h"
#include "storage/task_upcalls.h"
#include "storage/upcalls.h"

namespace korvalin {

namespace {

// S is the seam object itself, bound at compile time, so the lambda captures nothing and converts
// to the plain function pointer in SeamCheck. It reads the seam at each call, not when the table
// is built.
template <auto& S>
SeamCheck Check(const char* name)
{
    return {name, [] { return S.Get() != nullptr; }};
}

} // namespace

const std::vector<SeamInstaller>& ProgramSeamInstallers()
{
    // Row order is installation order. The SCPI row wraps its installer in a lambda because that
    // takes an argument; MeasureMgrScpiLink is thus called at install time, not while the table is
    // built.
    static const std::vector<SeamInstaller> table = {
        {"transmitter status decoding", &InstallTxStatusDecoding, &RemoveTxStatusDecoding,
         {Check<g_txStatusCheckerV4Seam>("transmitter status checker v4"),
          Check<g_txStatusCheckerV5Seam>("transmitter status checker v5")}},
        {"measurement", &InstallMeasurementServices, &RemoveMeasurementServices,
         {Check<g_measureViewsSeam>("measure views"), Check<g_taskObjectFactorySeam>("task objects"),
          Check<g_channelPlacementFactorySeam>("channel placement factory"),
          Check<g_lastAddressLookupSeam>("last address lookup")}},
        {"acquisition", &InstallAcquisitionServices, &RemoveAcquisitionServices,
         {Check<g_acquisitionControlSeam>("acquisition control"),
          Check<g_multimeterMailboxSeam>("multimeter mailbox"),
          Check<g_flukeReadingSinkSeam>("multimeter readings"),
          Check<g_rawFileCollectorFactorySeam>("raw file collector factory")}},
        {"results", &InstallResultsServices, &RemoveResultsServices, {Check<g_dataMgrSeam>("data manager")}},
        {"measure manager", &InstallMeasureMgrServices, &RemoveMeasureMgrServices,
         {Check<g_switchMeasureCallsSeam>("switch measure calls"),
          Check<g_receiverMeasureViewSeam>("receiver measure view"),
          Check<g_instrumentMeasureCallsSeam>("instrument measure calls"),
          Check<g_measureManagerSeam>("measure manager calls")}},
        {"SCPI instrument link", [] { InstallScpiInstrumentLink(MeasureMgrScpiLink()); }, &RemoveScpiInstrumentLink,
         {Check<g_scpiInstrumentCallsSeam>("SCPI instrument calls")}},
    };
    return table;
}

void InstallProgramSeams()
{
    for (const SeamInstaller& row : ProgramSeamInstallers())
        row.install();
}

void RemoveProgramSeams()
{
    const std::vector<SeamInstaller>& table = ProgramSeamInstallers();
    for (auto row = table.rbegin(); row != table.rend(); ++row)
        row->remove();
}

} // namespace korvalin
