/*
 * Runs the service's desktop entry and passes on its exit code.
 */
#include "nembrel/desktop_entry.hpp"

int main() {
    return nembrel::desktop_entry::main();
}
