// fixture_context.hpp — the context of the framework's test applications: the shipped configuration
// over the fixture page, under names of the tests' own, so a name the framework wrote for itself would
// show as a failure.
#pragma once

#include "framework/app_context.hpp"

namespace fixture {

framework::Result<framework::AppContext> fixture_context();

}  // namespace fixture
