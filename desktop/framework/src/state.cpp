/*
 * Prints the readable name of a type whose state is not managed to stderr, then aborts, so control
 * does not come back to the caller.
 */
#include "framework/state.hpp"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace framework {

namespace {

// The type's name as written in code ("shell::BackendProcess"), without its namespaces.
std::string readable_type_name(const std::type_info& type) {
    int status = 0;
    // __cxa_demangle allocates its result with malloc, hence the deleter std::free.
    std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
    // Names with template arguments stay whole: cutting "a::B<c::D>" at its last "::" would leave
    // "D>".
    std::string name = status == 0 && demangled ? demangled.get() : type.name();
    if (auto colon = name.rfind("::"); colon != std::string::npos && name.find('<') == std::string::npos)
        name.erase(0, colon + 2);
    return name;
}

}  // namespace

void report_missing_state(const std::type_info& type) {
    std::fprintf(stderr, "state not managed: %s\n", readable_type_name(type).c_str());
    std::fflush(stderr);
    std::abort();
}

}  // namespace framework
