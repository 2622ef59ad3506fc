/*
 * Feeds key presses and pointer clicks into Linux through a virtual uinput device. The constructor
 * opens the device node, declares its capabilities, writes the description and only then creates
 * the device. SendKey and MovePointer write their events through Emit, which refills one shared
 * event record, and close each group with a SYN_REPORT. CreateKeypad chooses the node to open.
 */
#include "hw/uinput_keypad.h"

#include "core/config_keys.h"
#include "hw/sysio.h"

#include <fcntl.h>
#include <sys/time.h>

#include <cstdio>
#include <cstring>

#include <wx/log.h>

#define wxLOG_COMPONENT "hw/uinput_keypad"

namespace korvalin {

UInputKeypad::UInputKeypad(const std::string& path)
{
    std::memset(&m_dev, 0, sizeof m_dev);
    std::memset(&m_event, 0, sizeof m_event);
    std::strncpy(m_dev.name, kKeypadDeviceName, UINPUT_MAX_NAME_SIZE - 1);
    m_dev.id.bustype = BUS_USB;
    m_dev.id.version = 4;

    m_fd = sysio::Open(path, O_WRONLY | O_NONBLOCK);
    if (m_fd < 0) {
        wxLogError("***** Unable to open %s", path.c_str());
        return;
    }
    sysio::Ioctl(m_fd, UI_SET_EVBIT, static_cast<unsigned long>(EV_KEY));
    sysio::Ioctl(m_fd, UI_SET_EVBIT, static_cast<unsigned long>(EV_REL));
    sysio::Ioctl(m_fd, UI_SET_RELBIT, static_cast<unsigned long>(REL_X));
    sysio::Ioctl(m_fd, UI_SET_RELBIT, static_cast<unsigned long>(REL_Y));
    // The kernel passes on only codes declared before UI_DEV_CREATE, so a key code of 256 or more
    // that is not among the buttons below would be dropped.
    for (unsigned long key = 0; key < 256; ++key)
        sysio::Ioctl(m_fd, UI_SET_KEYBIT, key);
    for (unsigned long button : {BTN_LEFT, BTN_TOUCH, BTN_MIDDLE, BTN_RIGHT, BTN_FORWARD, BTN_BACK})
        sysio::Ioctl(m_fd, UI_SET_KEYBIT, button);

    if (sysio::Write(m_fd, &m_dev, sizeof m_dev) != static_cast<ssize_t>(sizeof m_dev) ||
        sysio::Ioctl(m_fd, UI_DEV_CREATE, 0UL) < 0) {
        wxLogError("Unable to create UINPUT device.");
        return;
    }
    m_created = true;
}

UInputKeypad::~UInputKeypad()
{
    if (m_fd >= 0) {
        sysio::Ioctl(m_fd, UI_DEV_DESTROY, 0UL);
        sysio::Close(m_fd);
    }
}

void UInputKeypad::Emit(int type, int code, int value, bool freshTime)
{
    // Without freshTime the record keeps the previous time stamp, so a SYN_REPORT carries the same
    // time as the event it closes.
    if (freshTime) {
        struct timeval tv;
        gettimeofday(&tv, nullptr);
        m_event.input_event_sec = tv.tv_sec;
        m_event.input_event_usec = tv.tv_usec;
    }
    m_event.type = static_cast<__u16>(type);
    m_event.code = static_cast<__u16>(code);
    m_event.value = value;
    // A full queue drops the event, as a key pressed during a stall would be.
    (void)sysio::Write(m_fd, &m_event, sizeof m_event);
}

void UInputKeypad::SendKey(int code, int value)
{
    if (m_fd < 0)
        return;
    Emit(EV_KEY, code, value, true);
    Emit(EV_SYN, SYN_REPORT, 0, false);
}

void UInputKeypad::MovePointer(int dx, int dy)
{
    if (m_fd < 0)
        return;
    Emit(EV_REL, REL_X, dx, true);
    Emit(EV_REL, REL_Y, dy, false);
    Emit(EV_SYN, SYN_REPORT, 0, false);
    // The move has its own report before the press, so the click lands at the new position.
    Emit(EV_KEY, BTN_LEFT, 1, true);
    Emit(EV_SYN, SYN_REPORT, 0, false);
    Emit(EV_KEY, BTN_LEFT, 0, true);
    Emit(EV_SYN, SYN_REPORT, 0, false);
}

std::unique_ptr<UInputKeypad> CreateKeypad()
{
    std::string path = ReadConfig(keys::kKeyPadUinputDevice).ToStdString();
    auto keypad = std::make_unique<UInputKeypad>(path);
    // The path comparison avoids trying the same node twice.
    if (!keypad->IsOpen() && path != kUInputFallbackDevice)
        keypad = std::make_unique<UInputKeypad>(kUInputFallbackDevice);
    return keypad;
}

} // namespace korvalin
