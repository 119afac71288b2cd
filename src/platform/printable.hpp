// A text as a terminal may show it, for the file layer's own messages on every platform: each
// byte that is no printable ASCII as \xNN, as a name that another user made may hold any bytes.
#pragma once

#include <string>
#include <string_view>

namespace platform {

std::string printable(std::string_view text);

} // namespace platform
