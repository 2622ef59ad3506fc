#ifndef KORVALIN_CORE_SCOPED_INSTALL_H
#define KORVALIN_CORE_SCOPED_INSTALL_H

// Several services are one process-wide object that start-up (or a test)
// installs through a setter returning the one installed before: the clock, the
// system-call backend, the program runner, and the interfaces through which
// lower layers call the higher ones. ScopedInstall installs an object for a
// scope and puts the previous one back.

namespace korvalin {

template <class T, T* (*Setter)(T*)>
class ScopedInstall {
public:
    explicit ScopedInstall(T& object) : m_prev(Setter(&object)) {}
    ~ScopedInstall() { Setter(m_prev); }
    ScopedInstall(const ScopedInstall&) = delete;
    ScopedInstall& operator=(const ScopedInstall&) = delete;

private:
    T* m_prev;
};

} // namespace korvalin

#endif
