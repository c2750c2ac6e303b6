// The permission catalogue and the grant table, built from the constant data generated from
// config/.
#pragma once

#include <string_view>

#include "platform/acl.h"
#include "platform/result.h"

namespace korvenwyld {

// "__app-acl__" first, then the platform manifests in byte order of key.
platform::PermissionCatalogue permission_catalogue();

// Remote grants carry web_origin followed by "/*"; an error when that does not parse.
platform::Result<platform::GrantTable> grant_table(std::string_view web_origin);

}  // namespace korvenwyld
