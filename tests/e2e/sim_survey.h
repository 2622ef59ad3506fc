#ifndef KORVALIN_TESTS_E2E_SIM_SURVEY_H
#define KORVALIN_TESTS_E2E_SIM_SURVEY_H

// A whole instrument without a screen on the simulated board standing on a
// simulated field: the FPGA side with its sample stream, the converters, the
// 250 W transmitter, the four relay boards; the real drivers, the
// acquisition and analyzer threads, the measure manager with its sequencer,
// and a project whose task runs a spread and a protocol file. A survey is
// started as the start paths start it (a start request to the measure
// manager) and measured on a scaled clock. What it stores is read back from
// the project database.

#include "acquisition/acq.h"
#include "acquisition/analyzer.h"
#include "acquisition/receiver_link.h"
#include "core/clock.h"
#include "core/config.h"
#include "core/measure_request.h"
#include "core/zel_thread.h"
#include "devices/instrument.h"
#include "devices/instrument_lock.h"
#include "devices/phase_objects.h"
#include "devices/tx_status.h"
#include "hw/board_ioctl.h"
#include "hw/fpga_reg.h"
#include "hw/sysio.h"
#include "measurement/measure_run_services.h"
#include "measurement/measurement_services.h"
#include "measurement/measuremgr.h"
#include "measurement/protocol.h"
#include "results/dp.h"
#include "sim/sim_ads1256.h"
#include "sim/sim_board.h"
#include "sim/sim_board_io.h"
#include "sim/sim_field.h"
#include "sim/sim_field_source.h"
#include "sim/sim_relay_board.h"
#include "sim/sim_transmitter.h"
#include "storage/log.h"
#include "storage/project.h"
#include "storage/task.h"
#include "storage/task_upcalls.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <wx/log.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace korvalin::test {

inline std::string ShippedProtocol(const std::string& name)
{
    return std::string(KORVALIN_SOURCE_DIR) + "/config/protocols/" + name;
}

// Resistivity with the shortest stacks and windows, and contacts of a few
// kiloohm taken as good: a survey that runs at once and keeps running.
inline void QuickSurveySettings(AcqSettings& s)
{
    s.MeasureMode = 2;
    s.StackLimits = {2, 2};
    s.Acq_DelaySec = 0.1;
    s.Acq_TimeSec = 0.2;
    s.ElectrodeResistanceBadLimit = {2000, 300000};
}

// A worker that counts the measuring-stopped messages it is sent.
class SurveyListener : public ZelWorker<SurveyListener> {
public:
    static constexpr const wchar_t* kName = L"SurveyListener";
    SurveyListener() : ZelWorker(kName) {}
    bool ThreadFunc() override
    {
        while (running.load() && !TestDestroy()) {
            Message* m = nullptr;
            if (GetMessage(&m, 200)) {
                if (m->type == MSG_MEASURING_STOPPED)
                    ++s_stopped;
                delete m;
            }
        }
        return true;
    }
    inline static std::atomic<int> s_stopped{0};
};

struct SurveyRow {
    int dpid = 0;
    double value = 0;
    double a[3] = {}, b[3] = {}, m[3] = {}, n[3] = {};
};

class SimSurvey {
public:
    // folder: a fresh folder of the caller's; scale: clock scale factor.
    // clock: the program clock to run on (the caller's; null: the scaled clock).
    SimSurvey(const std::string& folder, sim::SimFieldLayout layout, double scale, korvalin::Clock* clock = nullptr)
        : m_folder(folder), m_clock(scale), m_scopedClock(clock ? *clock : m_clock),
          m_scopedBackend(m_board.Backend())
    {
        std::filesystem::create_directories(m_folder);
        OpenConfig(wxString::FromUTF8(m_folder + "/korvalin.ini"));
        WriteConfigText(wxT("/Instrument/SystemDBPath"), wxString::FromUTF8(m_folder + "/system.db"));
        // No operator: a measuring error is accepted.
        WriteConfigText(wxT("/Measure/HeadlessErrorAnswer"), wxT("accept"));
        Project::SetCachedActiveTaskID(-1);
        MeasureMgr::ResetStatus();

        m_io = sim::AddBoardIoDevices(m_board);
        m_tx = sim::AddSimTransmitter(m_board, m_io.state.get());
        m_bank = sim::AddSimConverters(m_board);
        m_relays = sim::AddSimRelayBoards(m_board);
        m_field = sim::AttachSimField(m_board, m_io, *m_bank, std::move(layout));

        m_image = m_folder + "/fpga.rbf";
        std::ofstream(m_image, std::ios::binary) << std::string(4000, '\x33');
        m_fpga = std::make_unique<FPGAReg>(hw::kFpgaRegDevice, m_image.c_str());

        InstallTxStatusDecoding();
        InstallMeasurementServices();
        InstallMeasureRunServices();
        g_dataMgrSeam.Set(&DataMgr::Instance());
        Instrument::CreateInstance();
        PhaseObjects::CreateInstance();
    }

    ~SimSurvey()
    {
        StopAllZelThreads();
        InstallReceiverLink(false);
        Log::SetProject(nullptr);
        PhaseObjects::DeleteInstance();
        Instrument::DeleteInstance();
        g_dataMgrSeam.Set(nullptr);
        RemoveMeasureRunServices();
        RemoveMeasurementServices();
        m_fpga.reset();
        Project::SetCachedActiveTaskID(-1);
        CloseConfig();
    }

    // The task of a new project on the spread and protocol files; settings
    // adjusts the task's acquisition settings, taskRow what the new task's
    // row holds (array code, spacing) as the task dialog would have set it.
    // Empty when done, else what failed.
    std::string MakeTask(const std::string& spreadFile, const std::string& protocolFile,
                  const std::function<void(AcqSettings&)>& settings,
                  const std::function<void(Task&)>& taskRow = {})
    {
        const std::string dir = m_folder + "/p1";
        std::filesystem::create_directories(dir);
        auto* project = new Project;
        project->SetFolder(wxString::FromUTF8(dir));
        if (!project->CreateNewDB())
            return "project database";
        Task row;
        row.SetName(wxT("Line 1"));
        if (taskRow)
            taskRow(row);
        m_taskId = project->InsertTask(row, false);
        Task stored(project, m_taskId);
        stored.SetSpreadFile(wxString::FromUTF8(spreadFile));
        stored.SetProtocolFile(wxString::FromUTF8(protocolFile));
        if (!stored.SaveToProjectDB(*project))
            return "task row";
        LogInto(dir);

        InstrumentLocker lock(__FILE__, __LINE__);
        project->SetActiveTask(stored);
        Instrument& instrument = Instrument::Get();
        instrument.SetProject(project);
        instrument.SetTask(new Task(project, m_taskId));
        // The operator stands the spread at its first position: a station.
        if (instrument.GetTask()->GetLastStationID(true) < 1) {
            const int station = project->InsertStation(m_taskId, 0, GridPoint(0, 0, 0));
            if (station < 1)
                return "station";
            MeasureMgr::MakeStationActive(station);
        }
        AcqSettings* s = instrument.GetAcqSettings();
        s->Fullwaveform = false;
        if (settings)
            settings(*s);
        instrument.SaveAcqSettings(-1);
        if (!instrument.GetTask() || !instrument.GetTask()->GetProtocol())
            return "task protocol";
        return std::string();
    }

    // The measuring log goes to the project in dir, on a connection of its own.
    static void LogInto(const std::string& dir)
    {
        auto* logProject = new Project;
        if (logProject->OpenFolder(wxString::FromUTF8(dir)))
            Log::SetProject(logProject);
        else
            delete logProject;
    }

    // The instrument takes up the task of the project left in the folder
    // (after a restart of the program).
    std::string OpenTask(int taskId)
    {
        const std::string dir = m_folder + "/p1";
        auto* project = new Project;
        if (!project->OpenFolder(wxString::FromUTF8(dir))) {
            delete project;
            return "project folder";
        }
        m_taskId = taskId;
        LogInto(dir);
        InstrumentLocker lock(__FILE__, __LINE__);
        Instrument& instrument = Instrument::Get();
        instrument.SetProject(project);
        instrument.SetTask(new Task(project, m_taskId));
        if (!instrument.GetTask() || !instrument.GetTask()->GetProtocol())
            return "task protocol";
        return std::string();
    }

    // Brings the threads up as start-up does.
    bool StartThreads()
    {
        SurveyListener::s_stopped = 0;
        SurveyListener::Connect(0, 0);
        Acq::Connect(0, 0);
        Analyzer::Connect(0, 0);
        InstallReceiverLink(true);
        MeasureMgr::Connect(0, 0);
        // The ready wait runs on the scaled clock; the devices come up in
        // real time.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!MeasureMgr::WaitReady())
            if (std::chrono::steady_clock::now() > end)
                return false;
        return true;
    }

    // Starts a survey and waits (real time, bounded) for its end.
    bool Measure(std::chrono::seconds limit = std::chrono::seconds(600))
    {
        {
            InstrumentLocker lock(__FILE__, __LINE__);
            Task* task = Instrument::Get().GetTask();
            auto* protocol = task ? dynamic_cast<Protocol*>(task->GetProtocol()) : nullptr;
            if (!protocol || protocol->GetRemainingDatapoints() < 1)
                return false;
        }
        const int before = SurveyListener::s_stopped.load();
        MeasureMgr::StartMeasuring(new MeasureRequest(m_taskId, 1));
        const auto end = std::chrono::steady_clock::now() + limit;
        while (SurveyListener::s_stopped.load() == before || MeasureMgr::IsRunning()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    std::string DbPath() const { return m_folder + "/p1/project.db"; }
    int TaskId() const { return m_taskId; }
    sim::SimField& Field() { return *m_field; }
    sim::SimBoard& Board() { return m_board; }
    sim::SimBoardIo& Io() { return m_io; }
    ScaledClock& Clock() { return m_clock; }

    // The stored apparent resistivities with their datapoints' electrode
    // positions (grid units).
    std::vector<SurveyRow> Resistivities() const
    {
        std::vector<SurveyRow> out;
        ForEachRow("SELECT v.DPID, v.DataValue, d.APosX, d.APosY, d.APosZ, d.BPosX, d.BPosY, d.BPosZ, "
                   "d.MPosX, d.MPosY, d.MPosZ, d.NPosX, d.NPosY, d.NPosZ FROM DPV v JOIN DP_ABMN d ON d.ID = v.DPID "
                   "WHERE v.DatatypeID = 2 ORDER BY v.ID",
                   [&](sqlite3_stmt* st) {
                       SurveyRow r;
                       r.dpid = sqlite3_column_int(st, 0);
                       r.value = sqlite3_column_double(st, 1);
                       for (int i = 0; i < 3; ++i) {
                           r.a[i] = sqlite3_column_double(st, 2 + i);
                           r.b[i] = sqlite3_column_double(st, 5 + i);
                           r.m[i] = sqlite3_column_double(st, 8 + i);
                           r.n[i] = sqlite3_column_double(st, 11 + i);
                       }
                       out.push_back(r);
                   });
        return out;
    }

    int Count(const std::string& sql) const
    {
        int n = -1;
        ForEachRow(sql, [&](sqlite3_stmt* st) { n = sqlite3_column_int(st, 0); });
        return n;
    }

    std::vector<std::string> LogTexts() const
    {
        std::vector<std::string> out;
        ForEachRow("SELECT WhatEnglish FROM Log ORDER BY ID", [&](sqlite3_stmt* st) {
            const unsigned char* t = sqlite3_column_text(st, 0);
            out.push_back(t ? reinterpret_cast<const char*>(t) : "");
        });
        return out;
    }

    // Runs a query on the project database, fn once per row.
    void ForEachRow(const std::string& sql, const std::function<void(sqlite3_stmt*)>& fn) const
    {
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(DbPath().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            sqlite3_close(db);
            return;
        }
        sqlite3_busy_timeout(db, 5000);
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK)
            while (sqlite3_step(st) == SQLITE_ROW)
                fn(st);
        sqlite3_finalize(st);
        sqlite3_close(db);
    }

private:
    std::string m_folder;
    ScaledClock m_clock;
    ScopedClock m_scopedClock;
    sim::SimBoard m_board;
    sysio::ScopedBackend m_scopedBackend;
    sim::SimBoardIo m_io;
    std::shared_ptr<sim::SimTransmitter> m_tx;
    std::shared_ptr<sim::SimAds1256Bank> m_bank;
    std::vector<std::shared_ptr<sim::SimRelayBoard>> m_relays;
    std::shared_ptr<sim::SimField> m_field;
    std::string m_image;
    std::unique_ptr<FPGAReg> m_fpga;
    int m_taskId = -1;
};

// A fresh folder of this process for a survey.
inline std::string Folder(const char* name)
{
    return (std::filesystem::temp_directory_path() /
            (std::string("korvalin-e2e-") + name + "-" + std::to_string(::getpid())))
        .string();
}

// Quiet wx logging (KORVALIN_E2E_LOG shows it) and the folder removed when
// the test passed.
class SurveyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // What the program says at its default level (debug lines out),
        // everything with KORVALIN_E2E_LOG; a test's log capture sees all.
        wxLog::SetLogLevel(wxLOG_Info);
        if (std::getenv("KORVALIN_E2E_LOG")) {
            wxLog::SetLogLevel(wxLOG_Max);
            wxLog::SetVerbose(true);
            wxLog::AddTraceMask("Seq");
        }
        m_prevAssert = wxSetAssertHandler(nullptr);
    }
    void TearDown() override
    {
        std::error_code ec;
        if (!HasFailure())
            std::filesystem::remove_all(m_folder, ec);
        wxSetAssertHandler(m_prevAssert);
        wxLog::SetLogLevel(wxLOG_Max);
    }
    std::string m_folder;
    wxAssertHandler_t m_prevAssert = nullptr;
};

} // namespace korvalin::test

#endif
