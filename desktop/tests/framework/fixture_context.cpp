#include "fixture_context.hpp"

#include "app_context.hpp"

namespace fixture {

framework::Result<framework::AppContext> fixture_context() {
    auto context = app_config::build_app_context();
    if (!context.ok()) return context;
    framework::AppContext& names = context.value();
    names.product_name = "Framework Fixture";
    names.page_scheme = "fixture";
    names.bridge_object = "__fixtureShell";
    names.invoke_handler = "fixtureInvoke";
    names.keyring_handler = "fixtureKeyring";
    names.keyring_window = "main";
    return context;
}

}  // namespace fixture
