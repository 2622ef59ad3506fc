#ifndef KORVALIN_TESTS_ACQUISITION_ANALYZER_DEVICES_H
#define KORVALIN_TESTS_ACQUISITION_ANALYZER_DEVICES_H

// The devices the live analyzer reads beside its sequencer: a receiver whose
// channels hold one range each, and a transmitter that does nothing. Shared
// by the analyzer tests and the acquisition benchmark.

#include "devices/adc1256_range.h"
#include "devices/channel.h"
#include "devices/receiver.h"
#include "devices/transmitter.h"

#include <memory>

namespace korvalin::test {

class RangedReceiver : public Receiver {
public:
    explicit RangedReceiver(const Scale* scales) : Receiver(L"TestRx", nullptr)
    {
        for (int ch = 0; ch < kSignalChannels; ++ch) {
            channels[ch] = std::make_unique<InputChannel>(ch, L"ch", 20);
            auto* r = new Adc1256Range(ch, 0x20, scales[ch]);
            channels[ch]->AddRange(r, 4 | 2);
            channels[ch]->SetNextRange(r, false, true);
        }
    }
    int GetNumberOfChannels(bool withMonitors) override { return withMonitors ? 14 : 12; }
    Channel* GetChannel(int ch) override
    {
        return ch >= 0 && ch < kSignalChannels ? channels[ch].get() : nullptr;
    }
    std::unique_ptr<Channel> channels[kSignalChannels];
};

class IdleTransmitter : public Transmitter {
public:
    IdleTransmitter() : Transmitter(L"TestTx") {}
};

} // namespace korvalin::test

#endif
