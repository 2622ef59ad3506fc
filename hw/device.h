#ifndef KORVALIN_HW_DEVICE_H
#define KORVALIN_HW_DEVICE_H

// Base of every named piece of measuring hardware. Each live device is listed
// in one process-wide registry by its name, for lookup and diagnostics; the
// measuring path never depends on the listing.

#include <string>

namespace korvalin {

class Device {
public:
    // name may be null (registered under the empty name); parent is not owned.
    Device(const wchar_t* name, Device* parent);
    virtual ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // Asks the hardware whether it works and sets state. Base: not checked.
    virtual void CheckStatus();
    // One line for the device list: "Device:<name>" unless a subclass says more.
    virtual std::wstring GetDescription();

    static Device* Find(const wchar_t* name);
    static void DumpAll();

    // Dotted path from the root device, in the locale's multibyte encoding.
    std::string GetFullName() const;
    bool IsAvailable() const;

    const std::wstring& GetName() const { return name; }
    Device* GetParent() const { return parent; }

    enum State { kNotChecked = 0, kNotWorking = 1, kWorking = 2 };

    int installed; // 1 at construction; owners that check their devices set 1 or 0
    int state;     // result of the last status check (State)

protected:
    std::wstring name;
    Device* parent;
};

} // namespace korvalin

#endif
