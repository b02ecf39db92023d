// os_error.hpp — how a system error reads in every message of the framework and of the application.
#pragma once

#include <string>

namespace framework {

// The system's message for `error_number` followed by " (os error N)":
// 2 → "No such file or directory (os error 2)".
std::string os_error_text(int error_number);

}  // namespace framework
