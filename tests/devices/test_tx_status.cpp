// Transmitter status decoding: which status words raise which exceptions.

#include "devices/tx_status.h"

#include "support/log_capture.h"
#include "support/tx_link_env.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <typeinfo>

using namespace korvalin;

namespace {

// One value for each catch clause in Check, plus None for a normal return. A new exception type
// needs an entry here and a clause there.
enum class Raised { None, EmergencyStop, InternalSensorError, Overheat, PowerSourceLow, PowerSourceLowCapacity,
                    NotStableTransmission, NoContact, BadParameter, HighPowerLoss, TxChannelException };

// The defaults differ from what the status checks expect of an exception, source 10 and value 0,
// so those checks fail if Fill did not run. The returned word is set when nothing was thrown.
struct Outcome {
    Raised kind = Raised::None;
    int source = 0, value = -1, code = 0;
    std::string text;
    std::uint32_t returned = 0;
};

// Works on the caught static type and copies the fields out, so the outcome stays valid after the
// exception object is gone.
template <typename E>
void Fill(Outcome& o, Raised k, const E& e)
{
    o.kind = k;
    o.source = e.sourceType;
    o.value = e.value;
    o.code = e.code;
    o.text = std::string(e.text.utf8_str());
}

// Most derived classes first: the family shares bases.
Outcome Check(const std::function<std::uint32_t()>& f)
{
    Outcome o;
    try {
        // An exception outside the listed types is not caught here and reaches the test framework
        // as a failure.
        o.returned = f();
    } catch (const EmergencyStop& e) { Fill(o, Raised::EmergencyStop, e); }
    catch (const InternalSensorError& e) { Fill(o, Raised::InternalSensorError, e); }
    catch (const Overheat& e) { Fill(o, Raised::Overheat, e); }
    catch (const PowerSourceLowCapacity& e) { Fill(o, Raised::PowerSourceLowCapacity, e); }
    catch (const PowerSourceLow& e) { Fill(o, Raised::PowerSourceLow, e); }
    catch (const NotStableTransmission& e) { Fill(o, Raised::NotStableTransmission, e); }
    catch (const NoContact& e) { Fill(o, Raised::NoContact, e); }
    catch (const BadParameter& e) { Fill(o, Raised::BadParameter, e); }
    catch (const HighPowerLoss& e) { Fill(o, Raised::HighPowerLoss, e); }
    catch (const TxChannelException& e) { Fill(o, Raised::TxChannelException, e); }
    return o;
}

// The code column has two uses: the code carried by the exception when one is expected, and the
// checker's return value when the kind is None.
struct Case {
    int version;
    std::uint32_t status;
    bool masked;
    Raised kind;
    const char* text; // start of the text
    std::uint32_t code;
};

TEST(TxStatusCheckers, FirstFaultRaisesItsException)
{
    // Rows with several bits fix the priority: 0x1 alone is an InternalSensorError in version 5,
    // but 0x3 is an EmergencyStop, so bit 0x2 is tested first. Masking also shows in the reported
    // code: 0xFFFF0102 cut to 0x103 leaves 0x102, and 0x12000400 is reported as 0x400.
    const Case cases[] = {
        // version 4: only emergency stop and the internal supply raise.
        {4, 0x2, false, Raised::EmergencyStop, "Emergency stop", 0x2},
        {4, 0x103, true, Raised::EmergencyStop, "Emergency stop", 0x103},
        {4, 0xFFFF0102, true, Raised::EmergencyStop, "Emergency stop", 0x102},
        {4, 0x100, false, Raised::InternalSensorError, "Internal 12V power activation failed.", 0x100},
        {4, 0x10000, false, Raised::None, "", 0x10000},  // no contact: left to the electrode test
        {4, 0x10001, true, Raised::None, "", 0x1},       // masked: cut to 0x103
        // version 5, in the order of the checks.
        {5, 0x01000000, false, Raised::None, "", 0x01000000},
        {5, 0x3, false, Raised::EmergencyStop, "Safety Switch Stop.", 0x3},
        {5, 0x1, false, Raised::InternalSensorError, "Transmitter inhibited by hardware safety signal", 0x1},
        {5, 0x90, false, Raised::InternalSensorError, "Internal 12V power activation failed.", 0x90},
        {5, 0x14, false, Raised::Overheat, "Transmitter high temperature(overheat).", 0x14},
        {5, 0xC, false, Raised::PowerSourceLow, "No output voltage from main DC/DC", 0xC},
        {5, 0x28, false, Raised::PowerSourceLowCapacity, "Low input power voltage (<9.8V)\nTry to use less", 0x28},
        {5, 0x40020, false, Raised::NotStableTransmission, "Current transmission not stable.", 0x40020},
        {5, 0x40040, false, Raised::NoContact, "Load resistance too high or No contact?", 0x40040},
        {5, 0x10000, false, Raised::BadParameter, "Transmitter received invalid command", 0x10000},
        {5, 0x10000, true, Raised::None, "", 0x10000},   // masked: bit 16 dropped, word returned as given
        {5, 0x1000040, false, Raised::HighPowerLoss, "Transmitter stopped due to unexpected high power loss.", 0x1000040},
        {5, 0x800, false, Raised::TxChannelException, "Transmitter stopped due to unexpected error.", 0x800},
        {5, 0x08000000, false, Raised::None, "", 0x08000000}, // energy loss is not a stop bit
        {5, 0x12000400, true, Raised::TxChannelException, "Transmitter stopped due to unexpected error.", 0x400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "v" << c.version << " 0x" << std::hex << c.status
                                        << (c.masked ? " masked" : ""));
        const Outcome o = Check([&] {
            return c.version == 4 ? CheckTxStatusV4(c.status, c.masked) : CheckTxStatusV5(c.status, c.masked);
        });
        EXPECT_EQ(o.kind, c.kind);
        // Without an exception the source, value and text hold their defaults, so the returned
        // word is compared and the other checks are skipped.
        if (c.kind == Raised::None) {
            EXPECT_EQ(o.returned, c.code);
            continue;
        }
        EXPECT_EQ(o.source, 10);
        EXPECT_EQ(o.value, 0);
        // The exception keeps the word as a signed int, so it is cast back for an unsigned
        // comparison.
        EXPECT_EQ(static_cast<std::uint32_t>(o.code), c.code);
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test. The table can then leave out the tail of longer messages.
        EXPECT_EQ(o.text.rfind(c.text, 0), 0u) << o.text;
    }
}

TEST(TxStatusCheckers, ExceptionAnnouncesItselfAndCatchesAsItsFamily)
{
    // Capture starts before both exceptions are made. The second is constructed and not thrown, so
    // its line in the output shows that the announcement comes from construction.
    testing::internal::CaptureStderr();
    bool caughtAsChannel = false;
    try {
        CheckTxStatusV5(0x40000, false);
    } catch (const TxChannelException& e) {
        caughtAsChannel = true;
        EXPECT_FALSE(e.logged);
    }
    EXPECT_TRUE(caughtAsChannel);
    { EmergencyStop e(10, 0, 0x103, "Emergency stop"); (void)e; }
    const std::string err = testing::internal::GetCapturedStderr();
    // The two codes show the number format: at least four hex digits, so 0x103 is padded to 0x0103
    // while 0x40000 is printed in full.
    EXPECT_NE(err.find("***Exception*** Load resistance too high or No contact? 0x40000\n"), std::string::npos) << err;
    EXPECT_NE(err.find("***Exception*** Emergency stop 0x0103\n"), std::string::npos) << err;

    bool caughtAsBase = false;
    try {
        // The channel clause stands first on purpose: if EmergencyStop derived from
        // TxChannelException, it would be caught there and fail the test.
        CheckTxStatusV5(0x2, false);
    } catch (const TxChannelException&) {
        FAIL() << "an emergency stop is not a channel fault";
    } catch (const Exception& e) {
        caughtAsBase = true;
        EXPECT_EQ(e.sourceType, kSourceTransmitter);
    }
    EXPECT_TRUE(caughtAsBase);
    Overheat o(10, 0, 0x10, "hot");
    // Joining the two words with OR checks in one comparison that both start at zero.
    EXPECT_EQ(o.words[0] | o.words[1], 0u);
}

// Through the link: the not-regulating bit counts only when the setting asks for it.
TEST(TxCheckStatus, NotRegulatingBitFollowsTheSetting)
{
    InstallTxStatusDecoding();
    struct Case {
        bool setting;
        std::uint32_t status;
        bool ignore;
        Raised kind;
    };
    // Bit 0x20 is dropped when the setting is off and the caller asks to ignore it. Then 0x40020
    // becomes 0x40000, a NoContact, and 0x20 alone becomes 0. With the setting on, the ignore flag
    // has no effect and 0x40020 stays NotStableTransmission.
    const Case cases[] = {
        {false, 0x40020, true, Raised::NoContact},             // bit 0x20 removed first
        {false, 0x40020, false, Raised::NotStableTransmission},
        {true, 0x40020, true, Raised::NotStableTransmission},
        {false, 0x20, true, Raised::None},
        {false, 0x10000, false, Raised::BadParameter},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "setting " << c.setting << " 0x" << std::hex << c.status);
        // The setting goes in through the constructor, so each case needs an environment and link
        // of its own.
        test::TxLinkEnv env(c.setting);
        auto link = env.MakeLink();
        ASSERT_TRUE(link->IsOpen());
        EXPECT_EQ(link->CheckNotRegulating(), c.setting);
        // A fresh capture for each case keeps a guard message from an earlier case from satisfying
        // the check below.
        test::LogCapture log;
        const Outcome o = Check([&] {
            link->CheckStatus(c.status, c.ignore, "seq.cpp", 77);
            // Check expects a callable that yields a status word, and this case is judged by the
            // exception alone, so a dummy zero is returned.
            return 0u;
        });
        EXPECT_EQ(o.kind, c.kind);
        if (c.kind != Raised::None) {
            // The file and line given to CheckStatus must turn up in the log, so that a fault can
            // be traced to the calling place.
            EXPECT_TRUE(log.Contains("Exception guard FILE: seq.cpp LINE:77")) << log.Text();
        }
    }
}

TEST(TxCheckStatus, VersionFourTableUsesItsOwnChecker)
{
    InstallTxStatusDecoding();
    test::TxLinkEnv env;
    // Set before the link is made, so its first exchange already answers with version 4.
    env.State().protocolVersion = 4;
    auto link = env.MakeLink();
    link->SendNull();
    link->SendNull(); // the first answer reports version 4
    // The table in use is reached through the class and not through this link. Were it not version
    // 4, the two checks below would exercise the wrong checker.
    ASSERT_EQ(TxSpi::CurrentTable()->version, 4);
    // 0x10 lies outside 0x103, the bits version 4 keeps when masking, and must pass, while 0x2
    // must still raise.
    EXPECT_EQ(Check([&] { link->CheckStatus(0x10, false, __FILE__, __LINE__); return 0u; }).kind, Raised::None);
    EXPECT_EQ(Check([&] { link->CheckStatus(0x2, false, __FILE__, __LINE__); return 0u; }).kind,
              Raised::EmergencyStop);
}

} // namespace
