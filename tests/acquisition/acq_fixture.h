#ifndef KORVALIN_TESTS_ACQUISITION_ACQ_FIXTURE_H
#define KORVALIN_TESTS_ACQUISITION_ACQ_FIXTURE_H

// The acquisition thread against the simulated SPI-slave stream device and
// FPGA register file. The device is scripted: words are fed to it and become
// readable at once; no samples are produced on the clock.

#include "acquisition/acq.h"
#include "hw/board_fixture.h"
#include "hw/fpga_reg.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace korvalin::test {

// Keeps what the acquisition thread posts, in order, buffers included.
class RecordingSink : public AcqStreamSink {
public:
    ~RecordingSink() override
    {
        for (Message* m : messages)
            delete m;
    }
    void Post(Message* msg) override
    {
        std::lock_guard<std::mutex> lk(m);
        messages.push_back(msg);
    }
    std::vector<int> Types()
    {
        std::lock_guard<std::mutex> lk(m);
        std::vector<int> t;
        for (Message* msg : messages)
            t.push_back(msg->type);
        return t;
    }
    // The bytes of every posted buffer, in order.
    std::vector<std::uint8_t> Bytes()
    {
        std::lock_guard<std::mutex> lk(m);
        std::vector<std::uint8_t> out;
        for (Message* msg : messages)
            if (msg->type == MSG_RAW_DATA)
                if (RawData* b = static_cast<RawDataMessage*>(msg)->buffer)
                    out.insert(out.end(), b->data, b->data + b->count);
        return out;
    }
    // Takes the buffer out of posted message i.
    RawData* TakeBuffer(size_t i)
    {
        std::lock_guard<std::mutex> lk(m);
        auto* raw = static_cast<RawDataMessage*>(messages.at(i));
        RawData* b = raw->buffer;
        raw->buffer = nullptr;
        return b;
    }

    std::mutex m;
    std::vector<Message*> messages;
};

inline std::vector<std::uint8_t> WordBytes(std::uint32_t first, size_t words)
{
    std::vector<std::uint8_t> out(words * 4);
    for (size_t i = 0; i < words; ++i) {
        const std::uint32_t w = first + static_cast<std::uint32_t>(i);
        std::memcpy(out.data() + i * 4, &w, 4);
    }
    return out;
}

class AcqBoardTest : public BoardTest {
protected:
    explicit AcqBoardTest(sim::SimSpiSlave::Driver driver = sim::SimSpiSlave::Driver::Old) : device(state, driver)
    {
        state.SetSampleRate(0); // scripted: nothing is produced on the clock
        AttachConfig();
        AttachReg();
        AttachStream(device);
        image = MakeFile("fpga.rbf", 4000);
        {
            LogCapture quiet;
            fpga = std::make_unique<FPGAReg>(hw::kFpgaRegDevice, image.c_str());
        }
    }
    void Feed(const std::vector<std::uint8_t>& bytes) { device.Feed(bytes.data(), bytes.size()); }

    sim::SimSpiSlave device;
    std::string image;
    std::unique_ptr<FPGAReg> fpga;
};

} // namespace korvalin::test

#endif
