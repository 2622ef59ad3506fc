#ifndef KORVALIN_TESTS_DEVICES_STUB_RECEIVER_H
#define KORVALIN_TESTS_DEVICES_STUB_RECEIVER_H

// A receiver without converters for tests that only need its place in
// PhaseObjects: a fixed channel count, everything else empty.

#include "devices/receiver.h"

namespace korvalin::test {

struct StubReceiver : Receiver {
    StubReceiver(const wchar_t* name, int n) : Receiver(name, nullptr), channels(n) {}
    void SetupChannels(const ReceiverSetupTable&) override {}
    void SetupMeasure(ChannelAssignment*) override {}
    bool IsAnyChannelAutoRanging() override { return false; }
    bool IsAnyRangeChangePending() override { return false; }
    Channel* GetChannel(int) override { return nullptr; }
    int GetMaxChannels(bool withMonitors) override { return withMonitors ? 14 : 12; }
    int GetNumberOfDetectedChannels(bool) override { return channels; }
    int GetNumberOfChannels(bool) override { return channels; }
    int channels;
};

} // namespace korvalin::test

#endif
