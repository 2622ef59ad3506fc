/*
 * Keeps a process-wide map from name to live device, filled by the constructor and cleared by the
 * destructor, for lookup and a printed list. One recursive mutex guards it. The map owns nothing,
 * so a pointer from Find is good only while that device lives. Parent links are separate from the
 * map and give the dotted full name.
 */
#include "hw/device.h"

#include <cstdio>
#include <cwchar>
#include <map>
#include <mutex>

namespace korvalin {
namespace {

// Constructed on first use so that devices made by static initialisers of other
// files find it; never destroyed, so devices destroyed after main still can.
struct Registry {
    // Recursive because DumpAll calls the virtual GetDescription while holding it, and an override
    // may call Find on the same thread.
    std::recursive_mutex mutex;
    std::map<std::wstring, Device*> devices;
};

Registry& Devices() {
    static Registry* r = new Registry;
    return *r;
}

// Prints at most; the caller carries on after a failed check and must cope with it.
void DebugCheck(bool ok, const char* cond, const char* func) {
#ifndef NDEBUG
    if (!ok)
        std::fprintf(stderr, "assertion \"%s\" failed in %s (device.cpp)\n", cond, func);
#else
    (void)ok; (void)cond; (void)func;
#endif
}

std::string ToMultibyte(const std::wstring& w) {
    std::string out;
    std::mbstate_t st{};
    char buf[16];
    for (wchar_t c : w) {
        size_t n = std::wcrtomb(buf, c, &st);
        if (n == static_cast<size_t>(-1)) {
            out += '?';
            // After a failed conversion the state is unspecified, so it starts afresh for the next
            // character.
            st = std::mbstate_t{};
        } else {
            out.append(buf, n);
        }
    }
    return out;
}

} // namespace

Device::Device(const wchar_t* n, Device* p)
    : installed(1), state(kNotChecked), name(n ? n : L""), parent(p) {
    Registry& r = Devices();
    std::lock_guard<std::recursive_mutex> lock(r.mutex);
    auto it = r.devices.find(name);
    DebugCheck(it == r.devices.end(), "it == s_devices.end()", "Device");
    // With a duplicate name the newer device takes the entry, and Find no longer returns the older
    // one.
    r.devices[name] = this;
}

Device::~Device() {
    Registry& r = Devices();
    std::lock_guard<std::recursive_mutex> lock(r.mutex);
    auto it = r.devices.find(name);
    DebugCheck(it != r.devices.end(), "it != s_devices.end()", "~Device");
    // A duplicate may have taken the entry: remove it only when it is ours.
    if (it != r.devices.end() && it->second == this)
        r.devices.erase(it);
}

void Device::CheckStatus() { state = kNotChecked; }

std::wstring Device::GetDescription() { return L"Device:" + name; }

Device* Device::Find(const wchar_t* n) {
    Registry& r = Devices();
    std::lock_guard<std::recursive_mutex> lock(r.mutex);
    auto it = r.devices.find(n ? n : L"");
    return it == r.devices.end() ? nullptr : it->second;
}

void Device::DumpAll() {
    Registry& r = Devices();
    std::lock_guard<std::recursive_mutex> lock(r.mutex);
    std::printf("DEVICES:\n");
    for (auto& e : r.devices)
        std::printf("Device: %s\n", ToMultibyte(e.second->GetDescription()).c_str());
    std::printf("DEVICES END\n");
    std::fflush(stdout);
}

// Recurses to the root first: a device "b" under root "a" gives "a.b".
std::string Device::GetFullName() const {
    if (!parent)
        return ToMultibyte(name);
    return parent->GetFullName() + "." + ToMultibyte(name);
}

bool Device::IsAvailable() const {
    const Device* d = this;
    while (d->parent)
        d = d->parent;
    return true;
}

} // namespace korvalin
