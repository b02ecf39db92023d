/*
 * Checks which texts yield a port to watch: a table pairs each input with the expected port, or
 * with nothing when the text must be refused.
 */
#include "nembrel/desktop_entry.hpp"

#include <gtest/gtest.h>

namespace nembrel {
namespace {

TEST(DesktopParentMonitor, WatchPortValues) {
    const struct {
        const char* value;
        std::optional<int> port;
    } cases[] = {
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"abc", std::nullopt},
        {"0", std::nullopt},
        {"65536", std::nullopt},
        {"-1", std::nullopt},
        {"12ab", std::nullopt},
        {"1.5", std::nullopt},
        {"65535", 65535},
        {" 40123 ", 40123},
        {"+80", 80},
        {"1", 1},
    };
    for (const auto& c : cases) {
        const auto monitor = DesktopParentMonitor::from_value(c.value);
        // Stops on a mismatch, because the next check reads both optionals and one of them could
        // be empty.
        ASSERT_EQ(monitor.has_value(), c.port.has_value()) << '"' << c.value << '"';
        if (monitor) {
            EXPECT_EQ(monitor->watch_port, *c.port) << c.value;
        }
    }
}

}  // namespace
}  // namespace nembrel
