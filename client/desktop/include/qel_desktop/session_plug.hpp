// Where the session bridge plugs into the session start.
#pragma once

#include "qel_desktop/session_start.hpp"

namespace qel_desktop {

SessionPlugFactory session_plug();

}  // namespace qel_desktop
