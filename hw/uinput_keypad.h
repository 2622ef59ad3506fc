#ifndef KORVALIN_HW_UINPUT_KEYPAD_H
#define KORVALIN_HW_UINPUT_KEYPAD_H

// A virtual input device through uinput, so that the instrument's hardware
// keys reach the windowing system as ordinary key presses. A keypad whose
// device could not be opened or created ignores every event.

#include <linux/input.h>
#include <linux/uinput.h>

#include <memory>
#include <string>

namespace korvalin {

inline constexpr char kKeypadDeviceName[] = "ORVA Korvalin keypad";
inline constexpr char kUInputFallbackDevice[] = "/dev/uinput";

class UInputKeypad {
public:
    explicit UInputKeypad(const std::string& path);
    ~UInputKeypad();
    UInputKeypad(const UInputKeypad&) = delete;
    UInputKeypad& operator=(const UInputKeypad&) = delete;

    // The device was opened (events are written to it).
    bool IsOpen() const { return m_fd >= 0; }
    // The device was also created.
    bool IsCreated() const { return m_created; }

    // value 1 press, 0 release; followed by a synchronisation.
    void SendKey(int code, int value);
    // A relative move followed by a click of the left button.
    void MovePointer(int dx, int dy);

private:
    void Emit(int type, int code, int value, bool freshTime);

    int m_fd = -1;
    bool m_created = false;
    struct uinput_user_dev m_dev;
    struct input_event m_event;
};

// The keypad on the device named by "/KeyPad/uinputdevice", or on
// "/dev/uinput" when that cannot be opened. Never null; the keypad may be
// closed when neither could be opened.
std::unique_ptr<UInputKeypad> CreateKeypad();

} // namespace korvalin

#endif
