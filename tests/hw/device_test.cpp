/*
 * Checks that a device can be found by name from its construction to its destruction, and how its
 * dotted path, status and dump line come out. The lookup is shared by the whole process, so each
 * test keeps its devices local and leaves none to the next; the dump test relies on this when it
 * first expects an empty list.
 */
#include "hw/device.h"

#include <gtest/gtest.h>

#include <memory>

namespace korvalin {
namespace {

TEST(DeviceRegistry, FindsLiveDevicesAndForgetsDestroyedOnes) {
    auto a = std::make_unique<Device>(L"RegA", nullptr);
    Device b(L"RegB", nullptr);
    EXPECT_EQ(Device::Find(L"RegA"), a.get());
    EXPECT_EQ(Device::Find(L"RegB"), &b);
    a.reset();
    EXPECT_EQ(Device::Find(L"RegA"), nullptr);
    EXPECT_EQ(Device::Find(L"RegB"), &b);
    EXPECT_EQ(b.installed, 1);
    EXPECT_EQ(b.state, Device::kNotChecked);
}

TEST(DeviceRegistry, NullNameIsTheEmptyName) {
    Device d(nullptr, nullptr);
    EXPECT_EQ(Device::Find(L""), &d);
    // Null is taken as the empty name in the lookup as well as in the constructor.
    EXPECT_EQ(Device::Find(nullptr), &d);
    EXPECT_EQ(d.GetFullName(), "");
}

TEST(DeviceRegistry, DuplicateTakesTheEntryAndTheOlderOneLeavesItAlone) {
    auto first = std::make_unique<Device>(L"Dup", nullptr);
    auto second = std::make_unique<Device>(L"Dup", nullptr);
    EXPECT_EQ(Device::Find(L"Dup"), second.get());
    first.reset(); // must not drop the live duplicate's entry
    EXPECT_EQ(Device::Find(L"Dup"), second.get());
    second.reset();
    EXPECT_EQ(Device::Find(L"Dup"), nullptr);
}

TEST(DeviceRegistry, FullNameIsTheDottedPathAndEveryDeviceIsAvailable) {
    Device root(L"Rx", nullptr);
    Device mid(L"Board1", &root);
    Device leaf(L"Adc3", &mid);
    EXPECT_EQ(leaf.GetFullName(), "Rx.Board1.Adc3");
    EXPECT_EQ(root.GetFullName(), "Rx");
    EXPECT_TRUE(leaf.IsAvailable());
    // Set away from its initial value first, so that the reset by CheckStatus() shows.
    leaf.state = Device::kWorking;
    leaf.CheckStatus();
    EXPECT_EQ(leaf.state, Device::kNotChecked);
    EXPECT_EQ(leaf.GetDescription(), L"Device:Adc3");
}

TEST(DeviceRegistry, DumpListsDevicesInNameOrder) {
    testing::internal::CaptureStdout();
    Device::DumpAll();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "DEVICES:\nDEVICES END\n");

    // Zeta is constructed before Alpha, so a dump in order of construction would not match.
    Device b(L"Zeta", nullptr);
    Device a(L"Alpha", nullptr);
    testing::internal::CaptureStdout();
    Device::DumpAll();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "DEVICES:\nDevice: Device:Alpha\nDevice: Device:Zeta\nDEVICES END\n");
}

} // namespace
} // namespace korvalin
