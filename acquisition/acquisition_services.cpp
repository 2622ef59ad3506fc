/*
 * Connects receiver, multimeter and analyzer by setting pointers in shared seams, and clears them
 * on removal; the receiver link goes in first and comes out last.
 */
#include "acquisition/acquisition_services.h"

#include "acquisition/analyzer.h"
#include "acquisition/file_analyzer.h"
#include "acquisition/receiver_link.h"
#include "core/message.h"
#include "devices/fluke.h"
#include "devices/receiver.h"
#include "storage/raw_file_collector.h"

namespace korvalin {

namespace {

class FlukeMailbox : public MultimeterMailbox {
public:
    void Post(int message, int value) override { Fluke::PostMessage(new Message(message, value)); }
};

// The seam holds this object's address, so it has to outlive the installed link.
FlukeMailbox g_meterMailbox;
// A reading that no analyzer takes is deleted by PostMessage.
const Fluke::ReadingSink g_readingSink = [](FlukeMeasurementMessage* reading) { Analyzer::PostMessage(reading); };

} // namespace

void InstallAcquisitionServices()
{
    InstallReceiverLink(true);
    g_multimeterMailboxSeam.Set(&g_meterMailbox);
    g_flukeReadingSinkSeam.Set(&g_readingSink);
    InstallRawFileTraverser();
}

void RemoveAcquisitionServices()
{
    g_rawFileCollectorFactorySeam.Set(nullptr);
    g_flukeReadingSinkSeam.Set(nullptr);
    // Taken out only if it is still the installed one; a mailbox that someone else has set since
    // then stays.
    if (GetMultimeterMailbox() == &g_meterMailbox)
        g_multimeterMailboxSeam.Set(nullptr);
    InstallReceiverLink(false);
}

} // namespace korvalin
