/*
 * Runs FPGA::Configure against a simulated configuration device and judges it by its return code,
 * its log lines and the levels left on the control lines. A test writes an image file, may set a
 * fault in the simulation, calls Configure, and then looks at cfg for bytes and lines, at state
 * for the configured flag and at log for the text. The fixture attaches the device before a test
 * body runs, so the test that needs it missing has to take it away again.
 */
#include "hw_env.h"
#include "hw/fpga.h"

#include "board_fixture.h"
#include "core/config.h"
#include "said.h"
#include "support/log_capture.h"

#include <wx/init.h>

#include <cerrno>
#include <fstream>

namespace korvalin {
namespace {

class FpgaConfigTest : public test::BoardTest {
protected:
    FpgaConfigTest() { AttachConfig(); }

    // Uses a new FPGA for each call and clears the log after constructing it, so that the
    // constructor's lines are not judged. The object is gone when the caller checks OpenHandles,
    // so that count covers the destructor too.
    int Configure(const std::string& image) {
        FPGA fpga;
        log.Clear();
        return fpga.Configure(hw::kFpgaConfigDevice, image.c_str());
    }

    // The lines are left with the FPGA out of reset and the extender port in RS-232.
    void ExpectLinesRestored() {
        EXPECT_EQ(cfg.LineValue(hw::kFpgaCfgSetNConfig), 1);
        EXPECT_EQ(cfg.LineValue(hw::kFpgaCfgSetNCe), 0);
        EXPECT_EQ(cfg.LineValue(hw::kFpgaCfgSetLine9), 0);
        EXPECT_EQ(cfg.LineValue(hw::kFpgaCfgSetLine10), 0);
        EXPECT_EQ(cfg.LineValue(hw::kFpgaCfgSetRs485Sel), 1);
        EXPECT_EQ(cfg.OpenHandles(), 0);
    }

    // What the configuration said, its debug lines included.
    test::LogCapture log;
};

TEST_F(FpgaConfigTest, ImageGoesInWholeChunksWithAShortLastOne) {
    std::string image = MakeFile("fpga.rbf", 2 * 1024 + 452);
    cfg.SetImageSize(2 * 1024 + 452);
    Device* registered = nullptr;
    {
        FPGA fpga;
        // An FPGA can be found by name while it lives. The lookup after the block must give null,
        // or the registry would still point to a destroyed object.
        registered = Device::Find(L"FPGA");
        EXPECT_EQ(registered, &fpga);
        EXPECT_EQ(fpga.Configure(hw::kFpgaConfigDevice, image.c_str()), 0);
    }
    EXPECT_EQ(Device::Find(L"FPGA"), nullptr);
    // The 2500 bytes go out as two full chunks and a rest of 452, with no empty write at the end.
    EXPECT_EQ(cfg.WriteSizes(), (std::vector<size_t>{1024, 1024, 452}));
    EXPECT_TRUE(state.IsConfigured());
    EXPECT_EQ(test::LevelOf(log, "FPGA: Use RBF file: " + image), wxLOG_Message);
    EXPECT_EQ(test::LevelOf(log, "FPGA configuration success!"), wxLOG_Message);
    ExpectLinesRestored();
}

TEST_F(FpgaConfigTest, ShortDriverWritesAreCompleted) {
    std::string image = MakeFile("fpga.rbf", 3000);
    cfg.SetImageSize(3000);
    sim::SimFpgaConfig::Faults f;
    // 700 is below the 1024-byte chunk, so the first write of a full chunk leaves 324 bytes still
    // to be sent. Were they dropped, ImageBytes would fall short of 3000.
    f.maxWriteBytes = 700;
    cfg.SetFaults(f);
    EXPECT_EQ(Configure(image), 0);
    EXPECT_EQ(cfg.ImageBytes(), 3000u);
    EXPECT_TRUE(state.IsConfigured());
}

TEST_F(FpgaConfigTest, EmptyImageTimesOutOnConfDone) {
    std::string image = MakeFile("empty.rbf", 0);
    EXPECT_EQ(Configure(image), kFpgaConfDoneTimeout);
    EXPECT_TRUE(cfg.WriteSizes().empty());
    EXPECT_TRUE(log.Contains("FPGA_CONFIG: CONFDONE high timeout!"));
    EXPECT_EQ(test::LevelOf(log, "******FPGA config failed. Error code = -104"), wxLOG_Error);
    ExpectLinesRestored();
}

// Every failure is returned (not the extender line's result), logged, and
// leaves the lines as after a success.
TEST_F(FpgaConfigTest, FailuresAreReportedAndLinesRestored) {
    struct Case {
        const char* name;
        sim::SimFpgaConfig::Faults faults;
        int expect;
        const char* log;
    };
    // Starts from default faults and lets the case change only its own fields, so each row tests a
    // single failure.
    auto faults = [](auto set) {
        sim::SimFpgaConfig::Faults f;
        set(f);
        return f;
    };
    Case cases[] = {
        {"nSTATUS high in reset", faults([](auto& f) { f.nStatusHighInReset = true; }), -101,
         "FPGA_CONFIG: nSTATUS high when nConfig released!"},
        {"CONF_DONE high in reset", faults([](auto& f) { f.confDoneHighInReset = true; }), -102,
         "FPGA_CONFIG: CONFDONE high when nConfig released!"},
        {"nSTATUS never rises", faults([](auto& f) { f.nStatusNeverHigh = true; }), -103,
         "FPGA_CONFIG: nSTATUS high timeout!"},
        {"image not taken", faults([](auto& f) { f.confDoneNeverHigh = true; }), -104,
         "FPGA_CONFIG: CONFDONE high timeout!"},
        {"write fails", faults([](auto& f) { f.writeErrno = EIO; }), -105, "FPGA_CONFIG_FAILED:Error writing data!"},
        {"nSTATUS drops", faults([](auto& f) { f.nStatusDropAfter = 1500; }), -106,
         "FPGA_CONFIG: nSTATUS low when shifting data!"},
        {"nCONFIG request fails", faults([](auto& f) { f.failRequest = hw::kFpgaCfgSetNConfig; f.failErrno = EIO; }),
         -1, "FPGA_CONFIG: Can't write NCONFIG!"},
        {"nSTATUS read fails", faults([](auto& f) { f.failRequest = hw::kFpgaCfgGetNStatus; f.failErrno = EIO; }),
         -1, "FPGA_CONFIG: Can't read NSTATUS!"},
    };
    std::string image = MakeFile("fpga.rbf", 4096);
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        cfg.SetFaults(c.faults);
        EXPECT_EQ(Configure(image), c.expect);
        EXPECT_TRUE(log.Contains(c.log));
        EXPECT_EQ(test::LevelOf(log, "******FPGA config failed. Error code = " + std::to_string(c.expect)),
                  wxLOG_Error);
        EXPECT_FALSE(state.IsConfigured());
        cfg.SetFaults({});
        // When the nCONFIG request itself fails, that line can't be brought to its final level, so
        // only the RS-485 select is checked. The condition reads the case's own copy, because the
        // faults in cfg have just been cleared.
        if (c.faults.failRequest != hw::kFpgaCfgSetNConfig)
            ExpectLinesRestored();
        else
            EXPECT_EQ(cfg.LineValue(hw::kFpgaCfgSetRs485Sel), 1);
    }
}

TEST_F(FpgaConfigTest, ImageReadErrorIsNotTakenForTheEndOfTheImage) {
    // A directory opens read-only but cannot be read.
    std::string dir = (Dir() / "not_a_file").string();
    std::filesystem::create_directories(dir);
    // Taken for the end of the image, the failed read would look like an empty file and end in the
    // CONF_DONE timeout instead of this code.
    EXPECT_EQ(Configure(dir), kFpgaImageReadFailed);
    EXPECT_TRUE(log.Contains("FPGA_CONFIG: Error reading RBF file!"));
    EXPECT_FALSE(state.IsConfigured());
    ExpectLinesRestored();
}

TEST_F(FpgaConfigTest, MissingImageTouchesNoLine) {
    EXPECT_EQ(Configure((Dir() / "missing.rbf").string()), -1);
    EXPECT_EQ(test::LevelOf(log, "*****FPGA: Can't open RBF file " + (Dir() / "missing.rbf").string()), wxLOG_Error);
    // -1 stands for a line that was not set: the image is opened before the first request, so a
    // wrong path leaves the lines alone.
    for (unsigned long r : {hw::kFpgaCfgSetNConfig, hw::kFpgaCfgSetNCe, hw::kFpgaCfgSetRs485Sel})
        EXPECT_EQ(cfg.LineValue(r), -1);
    EXPECT_EQ(cfg.OpenHandles(), 0);
}

TEST_F(FpgaConfigTest, MissingDeviceIsReported) {
    backend.SetAbsent(hw::kFpgaConfigDevice, true);
    EXPECT_EQ(Configure(MakeFile("fpga.rbf", 10)), -1);
    EXPECT_EQ(test::LevelOf(log, "***** FPGA::Configure: Open /dev/fpga_config.0 failed!"), wxLOG_Error);
}

TEST_F(FpgaConfigTest, WithoutAPathTheConfiguredImageIsUsed) {
    std::string image = MakeFile("configured.rbf", 1500);
    std::string ini = (Dir() / "korvalin.ini").string();
    { std::ofstream(ini) << "[FPGA]\nrbfFilePath=" << image << "\n"; }
    wxInitializer init; // the configuration file needs the library's application traits
    // The suite keeps a configuration of its own open: swap ours in for this test.
    const bool suiteConfig = IsConfigOpen();
    CloseConfig();
    OpenConfig(ini);
    FPGA fpga;
    log.Clear();
    // A null path makes Configure take rbfFilePath from the open configuration. The result is kept
    // and checked once the suite's own configuration is back.
    int res = fpga.Configure(hw::kFpgaConfigDevice, nullptr);
    CloseConfig();
    if (suiteConfig)
        OpenConfig(wxString::FromUTF8((test::HwTestDir() + "/korvalin.ini").c_str()));
    EXPECT_EQ(res, 0);
    EXPECT_EQ(cfg.ImageBytes(), 1500u);
    EXPECT_FALSE(log.Contains("Use RBF file"));
}

} // namespace
} // namespace korvalin
