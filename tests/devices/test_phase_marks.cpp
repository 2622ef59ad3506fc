// PhaseObjects as the phase-object manager: the marks and external-output
// bits it writes through the FPGA register file at each phase boundary, seen
// in the simulated FPGA's registers, and the device checks.

#include "devices/phase_objects.h"
#include "devices/phase_timing.h"
#include "devices/receiver.h"
#include "devices/switch.h"
#include "devices/transmitter.h"
#include "hw/board_fixture.h"
#include "hw/fpga_reg.h"
#include "hw/gpio.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace korvalin {
namespace {

// The fakes belong to PhaseObjects and are reached through it, so they find the fixture's journal
// by this pointer. It is set in the fixture's constructor and null again after its destructor, and
// the fakes write through it unchecked.
std::vector<std::string>* g_journal = nullptr;

// Writes down what it is told: "tx sync type mark" for the sync signal and "tx type/action" for a
// phase action, so that one journal shows the order across both devices.
struct MarkTransmitter : Transmitter {
    MarkTransmitter() : Transmitter(L"MarkTx") {}
    void SyncSignal(ChannelAssignment*, int type, int, int mark) override
    {
        g_journal->push_back("tx sync " + std::to_string(type) + " " + std::to_string(mark));
    }
    void DoPhaseAction(ChannelAssignment*, int type) override
    {
        g_journal->push_back("tx " + std::to_string(type) + "/" + std::to_string(action));
    }
    bool IsReady() override { return ready; }
    // Cleared by a test to make the device check fail.
    bool ready = true;
};

// Journals phase actions as the transmitter does, with "rx" in front. The channel count is a plain
// field, so a test can set it to 0 after construction.
struct MarkReceiver : Receiver {
    explicit MarkReceiver(int n = 12) : Receiver(L"MarkRx", nullptr), channels(n) {}
    int GetNumberOfChannels(bool) override { return channels; }
    void DoPhaseAction(ChannelAssignment*, int type) override
    {
        g_journal->push_back("rx " + std::to_string(type) + "/" + std::to_string(action));
    }
    int channels;
};

struct PlainSwitch : Switch {
    PlainSwitch() : Switch(L"MarkSwitch", nullptr) {}
    void SetRelays(ChannelAssignment*, bool) override {}
};

// The FPGA's output byte for the given bits: lines A-D in bits 0-3,
// polarity in bit 4, send in bit 5.
int OutBits(int a, int b, int c, int d, int pol, int send)
{
    // Shifts bind tighter than the or, so no parentheses are needed. A, C, polarity and send set
    // give 1 + 4 + 16 + 32 = 53, or 0x35.
    return a | b << 1 | c << 2 | d << 3 | pol << 4 | send << 5;
}

class PhaseMarks : public test::BoardTest {
protected:
    PhaseMarks()
    {
        // The simulated configuration and register devices have to be attached before FPGAReg is
        // built on them.
        AttachConfig();
        AttachReg();
        image = MakeFile("fpga.rbf", 4000);
        {
            // Takes up what is logged while the image is loaded; it ends with the block, so the
            // tests' own captures start empty.
            test::LogCapture quiet;
            fpga = std::make_unique<FPGAReg>(hw::kFpgaRegDevice, image.c_str());
        }
        g_journal = &journal;
        po = PhaseObjects::CreateInstance();
        tx = new MarkTransmitter;
        rx = new MarkReceiver;
        POLocker lock(__FILE__, __LINE__);
        // The raw pointers are handed over: the fixture keeps copies for its checks but does not
        // delete the devices.
        po->SetTransmitter(tx);
        po->SetReceiver(rx);
        // SetReceiver does not enter this fake in the broadcast list, so the fixture does it here.
        po->RegisterForSignal(rx, false);
    }
    ~PhaseMarks() override
    {
        // The instance goes first, while the register file and the journal its devices use still
        // exist.
        PhaseObjects::DeleteInstance();
        fpga.reset();
        g_journal = nullptr;
    }

    void Broadcast(int type, int action, int mark)
    {
        // The lock is held for this one call. A test that already holds a POLocker must call
        // OnPhase directly, because a nested lock is reported as a dead lock.
        POLocker lock(__FILE__, __LINE__);
        po->OnPhase(nullptr, type, action, mark);
    }
    void Phase4(int type, int mark)
    {
        // The four steps of a phase in their running order, with the lock released between them.
        for (int a : {PPrepare, PSync, PStarted, PFinish})
            Broadcast(type, a, mark);
    }
    // Keeps the six bits that OutBits describes and ignores the upper two of the register.
    int Low6(int reg) const { return state.PeekRegister(reg) & 0x3F; }

    std::string image;
    std::unique_ptr<FPGAReg> fpga;
    std::vector<std::string> journal;
    PhaseObjects* po = nullptr;
    MarkTransmitter* tx = nullptr;
    MarkReceiver* rx = nullptr;
};

TEST_F(PhaseMarks, SyncWritesMarkAndExtOutAndStampsTheSequencer)
{
    PhaseTiming timing;
    ScopedSequencerPhaseTiming installed(timing);
    ExtOut e;
    e.A = 1;
    e.C = 1;
    e.pol = 1;
    e.send = 1;
    {
        POLocker lock(__FILE__, __LINE__);
        po->SetExtOut(e);
    }
    test::LogCapture log({"Seq"});
    // The mark is wider than a register on purpose: 0x105 is 261, which the transmitter gets in
    // full, while the FPGA gets 0x05. In the journal 7 is PT_RES and 0 is PPrepare.
    Broadcast(PT_RES, PPrepare, 0x105);
    EXPECT_EQ(journal, (std::vector<std::string>{"tx 7/0", "rx 7/0"}));
    journal.clear();
    Broadcast(PT_RES, PSync, 0x105);
    EXPECT_EQ(journal, (std::vector<std::string>{"tx sync 7 261"})) << "the receiver is not told at the sync";
    // The receiver still holds the action of the prepare step, a second sign that the sync passed
    // it by.
    EXPECT_EQ(rx->GetAction(), PPrepare);

    EXPECT_EQ(state.PeekRegister(FPGA_REG_EXT_MARK), 0x05); // low 8 bits of the mark id
    EXPECT_EQ(Low6(FPGA_REG_EXT_OUT), OutBits(1, 0, 1, 0, 1, 1));
    EXPECT_EQ(state.PeekRegister(FPGA_REG_EXT_MARK_SYNCM), 0);
    EXPECT_EQ(Low6(FPGA_REG_EXT_OUT_SYNCM), 0);
    EXPECT_TRUE(po->GetSavedExtOut() == e);
    // One sync gives one stamp, taken from the test's manual clock.
    ASSERT_EQ(timing.stamps.size(), 1u);
    EXPECT_EQ(timing.current, clock.Now());
    EXPECT_TRUE(log.Contains("Put marker in datastream  5 ExtOut=1010SEND1")) << (log.Lines().empty() ? "" : log.Lines()[0]);

    // An IP phase sets the sync marker; the next other phase clears it again.
    e = ExtOut();
    // Only B is set, with polarity and send left at 0, so each bit written by the first phase has
    // to change.
    e.B = 1;
    {
        POLocker lock(__FILE__, __LINE__);
        po->SetExtOut(e);
    }
    Phase4(PT_IP, 6);
    // All ones in both sync registers mark the IP phase; the ordinary mark and output registers
    // still carry the phase's own values.
    EXPECT_EQ(state.PeekRegister(FPGA_REG_EXT_MARK_SYNCM), 255);
    EXPECT_EQ(Low6(FPGA_REG_EXT_OUT_SYNCM), 0x3F);
    EXPECT_EQ(state.PeekRegister(FPGA_REG_EXT_MARK), 6);
    EXPECT_EQ(Low6(FPGA_REG_EXT_OUT), OutBits(0, 1, 0, 0, 0, 0));
    Phase4(PT_IPOFF, 7);
    EXPECT_EQ(state.PeekRegister(FPGA_REG_EXT_MARK_SYNCM), 0);
    EXPECT_EQ(Low6(FPGA_REG_EXT_OUT_SYNCM), 0);
    // One stamp for each of the three syncs, RES, IP and IPOFF. The previous one is therefore that
    // of the IP phase, at index 1.
    EXPECT_EQ(timing.stamps.size(), 3u);
    EXPECT_EQ(timing.previous, timing.stamps[1]);

    // The IP sync marker only when asked for.
    {
        POLocker lock(__FILE__, __LINE__);
        // The prepare step hands over mark 8, which SyncPhase then writes; its false argument
        // leaves the sync marker out even though the phase is IP.
        po->OnPhase(nullptr, PT_IP, PPrepare, 8);
        po->SyncPhase(false);
    }
    EXPECT_EQ(state.PeekRegister(FPGA_REG_EXT_MARK_SYNCM), 0);
    EXPECT_EQ(state.PeekRegister(FPGA_REG_EXT_MARK), 8);
}

TEST_F(PhaseMarks, InitPrepareRewritesTheSavedSettingWithPositivePolarity)
{
    ExtOut e;
    e.D = 1;
    e.pol = 0;
    {
        POLocker lock(__FILE__, __LINE__);
        po->SetExtOut(e);
    }
    Phase4(PT_RES, 3); // saved: D only, negative polarity
    // Nonzero values are planted in both registers, so that the zeros found later must have been
    // written by the Init prepare.
    state.WriteRegister(FPGA_REG_AUX_CTRL, 0x85);
    state.WriteRegister(FPGA_REG_EXT_MARK_SYNCM, 0x44);
    ExtOut other;
    // This setting is current but has not been through a sync, so it is not the saved one and Init
    // has to replace it.
    other.A = 1;
    {
        POLocker lock(__FILE__, __LINE__);
        po->SetExtOut(other);
    }
    Broadcast(PT_INIT, PPrepare, 0x1FE);
    // Everything is kept from the saved setting except polarity, which becomes 1: D and polarity
    // give 8 + 16 = 0x18 in the register.
    ExtOut expected = e;
    expected.pol = 1;
    EXPECT_TRUE(po->GetExtOut() == expected);
    EXPECT_EQ(state.PeekRegister(FPGA_REG_AUX_CTRL), 0);
    EXPECT_EQ(state.PeekRegister(FPGA_REG_EXT_MARK_SYNCM), 0);
    EXPECT_EQ(state.PeekRegister(FPGA_REG_EXT_MARK), 0xFE);
    EXPECT_EQ(Low6(FPGA_REG_EXT_OUT), OutBits(0, 0, 0, 1, 1, 0));

    // Other steps of Init, and the prepare step of other phases, write nothing.
    state.WriteRegister(FPGA_REG_EXT_MARK, 0x11);
    Broadcast(PT_INIT, PStarted, 0x1FE);
    Broadcast(PT_SP, PPrepare, 9);
    // 0x11 differs from both marks just sent, 0xFE and 9, so a write by either step would show.
    EXPECT_EQ(state.PeekRegister(FPGA_REG_EXT_MARK), 0x11);
}

TEST_F(PhaseMarks, DeviceChecksAndDump)
{
    {
        POLocker lock(__FILE__, __LINE__);
        // The fixture has set a transmitter and a receiver, so the switch is the one device
        // missing.
        EXPECT_EQ(po->CheckDevices(true), kNoSwitch);
        po->SetSwitch(new PlainSwitch);
        EXPECT_EQ(po->CheckDevices(true), kDevicesOk);
        tx->ready = false;
        EXPECT_EQ(po->CheckDevices(true), kTransmitterNotReady);
        // The transmitter is still not ready here; with false the check does not ask it.
        EXPECT_EQ(po->CheckDevices(false), kDevicesOk);
        rx->channels = 0;
        EXPECT_EQ(po->CheckDevices(false), kNoReceiverChannels);
    }
    test::LogCapture log;
    ExtOut e;
    e.B = 1;
    e.send = 1;
    PhaseObjects::Dump(e);
    EXPECT_TRUE(log.Contains("A=0, B=1, C=0, D=0, pol=0, send=1"));
    EXPECT_EQ(GetCpuBoardRevision(), 3);
    EXPECT_EQ(CpuBoardRevision(), 3) << "the control lines read the instrument's revision";
    SetCpuBoardRevision(2);
    EXPECT_EQ(CpuBoardRevision(), 2);
    // The revision outlives this test, so it is put back to 3 for those that follow.
    SetCpuBoardRevision(3);
}

TEST_F(PhaseMarks, ReplacedAndDeletedDevicesLeaveTheBroadcastLists)
{
    POLocker lock(__FILE__, __LINE__);
    po->SetReceiver(new MarkReceiver);
    // The old receiver has left the list and the new one was not registered, which leaves the
    // transmitter alone.
    EXPECT_EQ(po->GetRegistered(), (PhaseList{tx}));
    po->SetTransmitter(nullptr);
    EXPECT_TRUE(po->GetRegistered().empty());
    EXPECT_TRUE(po->GetSyncList().empty());
}

} // namespace
} // namespace korvalin
