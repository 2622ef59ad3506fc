#ifndef KORVALIN_MEASUREMENT_OPTIMIZER_PLACEMENT_H
#define KORVALIN_MEASUREMENT_OPTIMIZER_PLACEMENT_H

// The channel optimizer behind the switch's placement interface: the switch
// makes one per measuring cycle through the installed factory.

#include "devices/switch_calls.h"
#include "measurement/optimizer.h"

namespace korvalin {

class OptimizerPlacement : public ChannelPlacement {
public:
    void SetPoleMode(int mode) override { m_opt.SetPoleMode(mode); }
    void Reset() override { m_opt.Reset(); }
    void SetConfiguration(int type) override { ChannelOptimizer::SetConfiguration(type); }
    void AddAllocation(const ChannelAllocation& a) override { m_opt.AddAllocation(a); }
    // The optimizer only records the set-up with the placement; it never writes through it.
    void AddDipole(const SwitchAddress& a, const SwitchAddress& b, const ChannelSetup* s) override
    {
        m_opt.AddDipole(a, b, const_cast<ChannelSetup*>(s));
    }
    int Optimize() override { return m_opt.Optimize(); }
    void CopyResult(RelayList* list) override { m_opt.CopyResult(list); }
    const ChannelSetup* FindSetupOfChannel(int ch) override { return m_opt.FindSetupOfChannel(ch); }
    bool IsChannelReversed(int ch) override { return m_opt.IsChannelReversed(ch); }

private:
    ChannelOptimizer m_opt;
};

} // namespace korvalin

#endif
