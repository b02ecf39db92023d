// generated_assets.hpp — the page's build output, embedded by the asset generator at build time.
#pragma once

#include "framework/app_context.hpp"

namespace app_config {

const framework::AssetData& embedded_assets();
// The pixels of icons/32x32.png, decoded at build time.
const framework::WindowIcon& embedded_window_icon();

}  // namespace app_config
