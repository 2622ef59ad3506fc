#ifndef KORVALIN_TESTS_SUPPORT_SCOPED_FUNCTION_H
#define KORVALIN_TESTS_SUPPORT_SCOPED_FUNCTION_H

// Installs a function object on a seam of functions for a scope and puts the
// one before back: test::ScopedFunction<g_hwLogSinkSeam> sink([&](...) {...});

#include "core/scoped_install.h"

#include <type_traits>
#include <utility>

namespace korvalin::test {

template <auto& S>
class ScopedFunction {
public:
    using Function = std::remove_const_t<typename std::remove_reference_t<decltype(S)>::Object>;
    template <class F>
    explicit ScopedFunction(F&& f) : m_function(std::forward<F>(f)), m_install(m_function) {}

private:
    const Function m_function;
    ScopedInstall<S> m_install;
};

} // namespace korvalin::test

#endif
