// The interface built into this executable (library ovrel_assets).
#pragma once

#include "config/assets.h"

namespace ovrel::config {

const AssetTable& embedded_assets();

}  // namespace ovrel::config
