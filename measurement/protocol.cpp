/*
 * Fills assignments for the two simple protocols, resetting first so that the settings, mode and
 * repeat count written afterwards replace what an earlier round left.
 */
#include "measurement/protocol.h"

#include <cstdio>

#include "measurement/channel_assignment.h"

namespace korvalin {

bool Protocol::GetNextChannelAssignments(ChannelAssignment& ca)
{
    ca.Reset();
    return true;
}

void Protocol::Dump(Task*)
{
    std::puts("Protocol");
}

bool OneMeasureProtocol::GetNextChannelAssignments(ChannelAssignment& ca)
{
    ca.Reset();
    ca.SetAcqSettings(m_acqSettings);
    ca.SetMode(ASSIGNMENT_REPEAT_2);
    ca.SetRepeatCount(1);
    return false;
}

} // namespace korvalin
