// logging.hpp — the service's log lines: "LEVEL:logger:message" on standard error.
#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <utility>

namespace nembrel::log {

enum class Level { info = 20, warning = 30, error = 40 };

class Logger {
  public:
    explicit constexpr Logger(std::string_view name) : name_(name) {}

    std::string_view name() const { return name_; }

    template <class... Args>
    void info(fmt::format_string<Args...> format, Args&&... args) const {
        write(Level::info, fmt::format(format, std::forward<Args>(args)...));
    }
    template <class... Args>
    void warning(fmt::format_string<Args...> format, Args&&... args) const {
        write(Level::warning, fmt::format(format, std::forward<Args>(args)...));
    }
    template <class... Args>
    void error(fmt::format_string<Args...> format, Args&&... args) const {
        write(Level::error, fmt::format(format, std::forward<Args>(args)...));
    }

    // Writes one whole line with a single system call, so lines from worker threads never interleave.
    void write(Level level, std::string_view message) const;

  private:
    std::string_view name_;
};

// The quoted form of a text: between single quotes, with backslash escapes for quotes, backslashes and
// control characters.
std::string quoted(std::string_view text);

// A flag as the log lines show it.
constexpr const char* flag_text(bool value) {
    return value ? "True" : "False";
}

// An optional value as the log lines show it when it is absent.
inline constexpr std::string_view kAbsent = "None";

}  // namespace nembrel::log
