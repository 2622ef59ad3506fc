// The relay-board switch with the real channel optimizer: a measure's
// potential dipoles placed on a 4-channel receiver and switched on the
// simulated relay boards, which then say what each channel input sees.

#include "core/clock.h"
#include "support/log_capture.h"
#include "devices/channel.h"
#include "devices/instrument_lock.h"
#include "devices/phase_objects.h"
#include "devices/receiver.h"
#include "devices/switch.h"
#include "devices/switch_calls.h"
#include "measurement/measure.h"
#include "measurement/optimizer.h"
#include "measurement/optimizer_placement.h"
#include "sim/sim_board.h"
#include "sim/sim_relay_board.h"
#include "support/slice_clocks.h"

#include <gtest/gtest.h>
#include <wx/log.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

namespace korvalin {
namespace {

using sim::SimElectrodeRef;
using sim::SimElectrodes;

using test::InstantSleepClock;

// Places four potential dipoles on four receiver channels with the real optimizer, switches them
// on simulated relay boards, and checks what each channel input is then connected to. Assignment
// takes the place of a ChannelAssignment: the test casts its address to that type, and Calls casts
// it back whenever the switch asks for relays, setups or channels. The setups go in, the switch
// optimizes and sets relays, and the chosen channels come back through SetChannel. Clock, board
// backend, placement factory and Calls are installed before the switch is made.
struct Assignment {
    RelayList relays;
    std::vector<SwitchSetup> setups;
    std::vector<std::pair<int, const ChannelSetup*>> channels;
    bool newMeasure = true;
};

// Gives the switch its access to the measure. The object behind each ChannelAssignment reference
// is really an Assignment, so an override may touch it only through Of. Counters and extra entries
// are dropped because the test checks connections alone.
class Calls : public SwitchMeasureCalls {
public:
    static Assignment& Of(ChannelAssignment& ca) { return reinterpret_cast<Assignment&>(ca); }
    int Mode(ChannelAssignment&) override { return 0; }
    RelayList& Relays(ChannelAssignment& ca) override { return Of(ca).relays; }
    // SetChannel only appends. Without this clearing, a second placement would leave the old
    // channels in the list and the count of four would fail.
    void ResetChannelSlots(ChannelAssignment& ca) override { Of(ca).channels.clear(); }
    void SetChannel(ChannelAssignment& ca, int ch, const ChannelSetup* s, bool) override
    {
        Of(ca).channels.emplace_back(ch, s);
    }
    std::vector<SwitchSetup> Setups(ChannelAssignment& ca) override { return Of(ca).setups; }
    // True for the first call and false from then on, so one measure is taken as new once.
    bool TakeNewMeasure(ChannelAssignment& ca) override { return std::exchange(Of(ca).newMeasure, false); }
    void AddExpectedCycles(ChannelAssignment&, int) override {}
    void AddCycle(ChannelAssignment&) override {}
    void AddTotals(ChannelAssignment&, int, int, int) override {}
    bool ExtraSwitchEntries(ChannelAssignment&, RelayList&) override { return false; }
    int InstrumentPoles() override { return 0; }
    std::vector<SwitchElectrode> SpreadElectrodes() override { return {}; }
    SwitchElectrode Describe(const Electrode*) override { return {}; }
};

struct TestChannel : InputChannel {
    explicit TestChannel(int n) : InputChannel(n, L"TestChannel", 20) {}
};

// Owns twelve channel objects but reports four. Channel numbers 0 to 11 give an object and others
// null, so the limit of four has to come from the reported count, not from a missing object.
struct FourChannelReceiver : Receiver {
    FourChannelReceiver() : Receiver(L"TestRx", nullptr)
    {
        for (int i = 0; i < 12; ++i)
            channels.push_back(std::make_unique<TestChannel>(i));
    }
    Channel* GetChannel(int n) override { return n >= 0 && n < 12 ? channels[n].get() : nullptr; }
    int GetNumberOfDetectedChannels(bool) override { return 4; }
    int GetNumberOfChannels(bool) override { return 4; }
    std::vector<std::unique_ptr<TestChannel>> channels;
};

SwitchElectrode At(int address)
{
    SwitchElectrode e;
    // A made-up, non-null pointer that differs for each address, such as 0x102 for address 2. It
    // serves as an identity and must not be dereferenced.
    e.electrode = reinterpret_cast<const Electrode*>(static_cast<uintptr_t>(0x100 + address));
    e.address = SwitchAddress(SWITCH_KIND_BOARD, address, -1);
    e.usableA = e.usableB = true;
    return e;
}

TEST(SwitchWithOptimizer, FourDipolesLandOnTheirChannelsThroughTheBoards)
{
    InstantSleepClock clock;
    ScopedClock scopedClock(clock);
    sim::SimBoard board;
    auto simBoards = sim::AddSimRelayBoards(board);
    // Matches the four channels the receiver reports; the loop over the connections below relies
    // on the same number.
    board.Switches().receiverChannels = 4;
    sysio::ScopedBackend scopedBackend(board.Backend());
    wxLog::EnableLogging(false);
    const ChannelPlacementFactory factory = [] { return std::make_unique<OptimizerPlacement>(); };
    // The seam holds the address of a local variable, so the former factory has to be put back
    // before this function returns.
    const ChannelPlacementFactory* prevFactory = g_channelPlacementFactorySeam.Set(&factory);
    Calls calls;
    ScopedSwitchMeasureCalls scoped(calls);
    korvalin::test::LogCapture said;
    PhaseObjects::CreateInstance();
    {
        // The inner block ends the life of the switch before PhaseObjects is deleted.
        K7Switch sw;
        {
            POLocker lock(__FILE__, __LINE__);
            PhaseObjects::Instance()->SetReceiver(new FourChannelReceiver);
        }
        // Current on 1 and 64; potential dipoles 2-3, 4-5, 6-7 on board 0
        // and 40-41 on board 2, which needs the row links through boards 0 and 1.
        std::vector<ChannelSetup> setups = {MakeChannelSetup(1, 64, true, -1), MakeChannelSetup(2, 3, false, -1),
                                            MakeChannelSetup(4, 5, false, -1), MakeChannelSetup(6, 7, false, -1),
                                            MakeChannelSetup(40, 41, false, -1)};
        Assignment a;
        auto add = [&](int i, int u1, int e1, int u2, int e2, bool measure) {
            SwitchSetup s;
            // Points into the vector above, which must therefore not grow while the assignment is
            // in use, since growing would move its elements.
            s.setup = &setups[i];
            s.usage[0] = u1;
            s.usage[1] = u2;
            s.electrode[0] = At(e1);
            s.electrode[1] = At(e2);
            // Only a setup to be measured needs a receiver channel. The current pair passes false,
            // so five setups end in four channels.
            s.doMeasure = measure;
            a.setups.push_back(s);
        };
        add(0, kUsageA, 1, kUsageB, 64, false);
        add(1, kUsageM, 2, kUsageN, 3, true);
        add(2, kUsageM, 4, kUsageN, 5, true);
        add(3, kUsageM, 6, kUsageN, 7, true);
        add(4, kUsageM, 40, kUsageN, 41, true);
        auto* ca = reinterpret_cast<ChannelAssignment*>(&a);
        {
            POLocker lock(__FILE__, __LINE__);
            // Optimizing comes first, because the relays can only be set for channels already
            // chosen.
            sw.OptimizeChannelAssignment(*ca);
            sw.SetRelays(ca, true);
        }
        ASSERT_EQ(a.channels.size(), 4u);
        std::vector<int> placedChannels;
        for (auto& c : a.channels)
            placedChannels.push_back(c.first);
        // The comparison also fixes the order: channels must be reported from 0 upwards, whichever
        // dipole each one got.
        EXPECT_EQ(placedChannels, (std::vector<int>{0, 1, 2, 3}));

        sim::SimConnectionView v;
        {
            // The connections are copied under the board's mutex and checked after its release, so
            // the checks see one consistent state.
            std::lock_guard<std::mutex> lk(board.StateMutex());
            v = board.Switches().Connections();
        }
        auto one = [](int e) { return SimElectrodes{{SimElectrodeRef::kBoard, e}}; };
        EXPECT_EQ(v.txA, one(1));
        EXPECT_EQ(v.txB, one(64));
        // Whatever the order the optimizer chose, every channel sees exactly
        // one dipole of the measure, both its ends, one on each input.
        std::vector<std::pair<int, int>> seen;
        for (int ch = 0; ch < 4; ++ch) {
            ASSERT_EQ(v.channel[ch][0].size(), 1u) << ch;
            ASSERT_EQ(v.channel[ch][1].size(), 1u) << ch;
            // Sorting the two ends, and later the list, removes the optimizer's freedom from the
            // check. A channel with 41 on its first input and 40 on its second counts as the pair
            // 40, 41.
            int x = v.channel[ch][0][0].address;
            int y = v.channel[ch][1][0].address;
            seen.emplace_back(std::min(x, y), std::max(x, y));
        }
        std::sort(seen.begin(), seen.end());
        EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{2, 3}, {4, 5}, {6, 7}, {40, 41}}));
    }
    PhaseObjects::DeleteInstance();
    g_channelPlacementFactorySeam.Set(prevFactory);
    wxLog::EnableLogging(true);
}

} // namespace
} // namespace korvalin
