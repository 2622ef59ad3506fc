#ifndef KORVALIN_TESTS_REMOTE_SCPI_FIXTURE_H
#define KORVALIN_TESTS_REMOTE_SCPI_FIXTURE_H

// Shared pieces of the SCPI server tests: a temporary folder with its own
// configuration, the instrument calls with receiver channels made of real
// converter ranges, and a session that takes lines directly.

#include "core/clock.h"
#include "core/config.h"
#include "core/config_keys.h"
#include "devices/adc1256_range.h"
#include "core/build_info.h"
#include "devices/channel.h"
#include "devices/instrument.h"
#include "remote/scpi_common.h"
#include "remote/scpi_server.h"
#include "support/slice_clocks.h"

#include <gtest/gtest.h>
#include <wx/log.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace korvalin::test {

class ScpiTempFolder {
public:
    ScpiTempFolder()
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "korvalin-scpi-XXXXXX").string();
        if (!mkdtemp(tmpl.data()))
            std::abort();
        path = tmpl;
    }
    ~ScpiTempFolder()
    {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string File(const std::string& n) const { return path + "/" + n; }
    std::string path;
};

inline std::string ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteWholeFile(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// Receiver channels 0..2, each with the converter ranges 0x10, 0x1C and 0x1D
// at known scales; the collect state is set by the test.
class FakeScpiCalls : public ScpiInstrumentCalls {
public:
    static constexpr int kRangeIds[3] = {0x10, 0x1C, 0x1D};

    FakeScpiCalls()
    {
        for (int ch = 0; ch < 3; ++ch) {
            auto c = std::make_unique<InputChannel>(ch, L"ScpiTestChannel", 20);
            for (int id : kRangeIds)
                c->AddRange(new Adc1256Range(ch, id, Scale(Factor(ch, id), Offset(ch, id))), 4);
            channels[ch] = std::move(c);
        }
    }
    // Values that print exactly.
    static double Factor(int ch, int id) { return (ch + 1) + id / 16.0; }
    static double Offset(int ch, int id) { return ch * 100 + id; }

    bool WaitReady(unsigned) override { return ready; }
    int GetCollectState() override { return collectState; }
    void CollectReset() override { ++resets; }
    bool StartCollect(std::int32_t bytes) override
    {
        collectRequests.push_back(bytes);
        return true;
    }
    // Offers the words as the analyzer does and, like it, keeps none.
    void GetCollectedData(const std::function<bool(std::uint32_t)>& sink) override
    {
        for (std::uint32_t w : collected)
            if (!sink(w))
                break;
        collected.clear();
    }
    void StopCollect() override { ++stops; }
    Channel* GetReceiverChannel(int no) override
    {
        auto it = channels.find(no);
        return it == channels.end() ? nullptr : it->second.get();
    }
    bool IsMeasuring() override { return measuring; }
    void SuspendTxStatusPoll(bool suspend) override
    {
        std::lock_guard<std::mutex> lk(pollMutex);
        pollSuspends.push_back(suspend);
    }
    std::vector<bool> PollSuspends()
    {
        std::lock_guard<std::mutex> lk(pollMutex);
        return pollSuspends;
    }
    Range& RangeOf(int ch, int id) { return *channels.at(ch)->FindRange(id); }

    std::atomic<bool> measuring{false};
    std::mutex pollMutex;
    std::vector<bool> pollSuspends;
    bool ready = true;
    int collectState = 0;
    // Counted on the server's thread while a client in another process talks
    // to it; the test reads them once that client has ended. The checker
    // cannot see the order a socket and a process end give, so the counters
    // carry it themselves.
    std::atomic<int> resets{0};
    std::atomic<int> stops{0};
    std::vector<std::int32_t> collectRequests;
    std::vector<std::uint32_t> collected;
    std::map<int, std::unique_ptr<InputChannel>> channels;
};

// Configuration in a temporary folder; the board information file in it.
class ScpiConfigFixture : public ::testing::Test {
protected:
    ScpiConfigFixture()
    {
        wxLog::EnableLogging(false);
        OpenConfig(wxString::FromUTF8(dir.File("korvalin.ini")));
        WriteConfig(keys::kInstrumentBoardInfoFileName, wxString::FromUTF8(InfoPath()));
    }
    ~ScpiConfigFixture() override
    {
        CloseConfig();
        wxLog::EnableLogging(true);
    }
    std::string InfoPath() const { return dir.File("info"); }

    ScpiTempFolder dir;
    FakeScpiCalls calls;
    ScopedScpiInstrumentCalls installed{calls};
};

// With a serial number of its own and the status values at program start.
class ScpiIdentityFixture : public ScpiConfigFixture {
protected:
    ScpiIdentityFixture()
    {
        WriteWholeFile(dir.File("hostname"), "K7-0042\n");
        WriteConfig(keys::kInstrumentSerialNumberFileName, wxString::FromUTF8(dir.File("hostname")));
        Instrument::ForgetSerialNumber();
        ScpiStatus::s_ese = ScpiStatus::s_esr = ScpiStatus::s_sre = 0;
    }
    ~ScpiIdentityFixture() override { Instrument::ForgetSerialNumber(); }
    // The identity reply without its line end.
    static std::string Identity() { return std::string("ORVA, 52 8100 ZZ,K7-0042,") + GetVersionString(); }
    // Starts the server on a free loopback port for loopback peers: whether
    // it serves within waitMs; port is then the bound one.
    static bool ServeOnLoopback(int& port, unsigned waitMs = 100000)
    {
        WriteConfig(keys::kSCPIBindAddress, "127.0.0.1");
        WriteConfig(keys::kSCPIAllowedPeers, "127.0.0.1");
        SCPI_Server::UseAnyFreePort();
        SCPI_Server::Connect(0, 0);
        const bool serving = SCPI_Server::WaitUntilState(SCPI_Server::kStateServing, waitMs);
        port = SCPI_Server::GetBoundPort();
        return serving;
    }
};

// A session whose factory map a test can add to.
class TestSession : public session {
public:
    explicit TestSession(ScpiServerState& s) : session(s, session::NextSessionId()) {}
    using session::m_factories;

    std::vector<std::string> Line(const std::string& line)
    {
        HandleLine(line);
        std::vector<std::string> replies;
        RunCommands(replies);
        return replies;
    }
};

} // namespace korvalin::test

#endif
