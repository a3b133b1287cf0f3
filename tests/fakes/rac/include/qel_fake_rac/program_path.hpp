// Where the scripted rac program was built.
#pragma once

#include <filesystem>

namespace qel_fake_rac {

std::filesystem::path program_path();

}  // namespace qel_fake_rac
