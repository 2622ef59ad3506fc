#ifndef KORVALIN_CORE_SCOPED_INSTALL_H
#define KORVALIN_CORE_SCOPED_INSTALL_H

// Every place where a lower layer calls a higher one, or where the program
// puts a process-wide service in force (the clock, the system-call backend,
// the program runner), is one Seam: an atomic pointer to an object that the
// higher layer owns and installs at start-up (or a test installs), null when
// none is installed. Set returns the one installed before, so a scope can put
// it back (ScopedInstall). The installed object must outlive every call made
// through it: installers install long-lived objects and remove them only once
// the callers have stopped.

#include <atomic>
#include <type_traits>

namespace korvalin {

template <class T>
class Seam {
public:
    using Object = T;
    constexpr Seam() noexcept = default;
    Seam(const Seam&) = delete;
    Seam& operator=(const Seam&) = delete;

    // Installs object (not owned; null removes). Returns the one installed before.
    T* Set(T* object) noexcept { return m_object.exchange(object, std::memory_order_acq_rel); }
    // The object installed, or null.
    T* Get() const noexcept { return m_object.load(std::memory_order_acquire); }

private:
    std::atomic<T*> m_object{nullptr};
};

// Installs an object on seam S for a scope and puts the previous one back.
template <auto& S>
class ScopedInstall {
public:
    using Object = typename std::remove_reference_t<decltype(S)>::Object;
    explicit ScopedInstall(Object& object) : m_prev(S.Set(&object)) {}
    ~ScopedInstall() { S.Set(m_prev); }
    ScopedInstall(const ScopedInstall&) = delete;
    ScopedInstall& operator=(const ScopedInstall&) = delete;

private:
    Object* m_prev;
};

} // namespace korvalin

#endif
