#include "qel_fake_rac/program_path.hpp"

namespace qel_fake_rac {

std::filesystem::path program_path() { return QEL_FAKE_RAC_PROGRAM; }

}  // namespace qel_fake_rac
