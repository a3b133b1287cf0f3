/*
 * Gives a fixed folder on Windows, where data_dir is ignored, and a subfolder of data_dir
 * elsewhere.
 */
#include "qel_exec_history/bsp_history/runner.hpp"

namespace qel_exec_history::bsp_history {

std::filesystem::path default_export_root([[maybe_unused]] const std::filesystem::path& data_dir) {
#ifdef _WIN32
  return "C:\\qel_bsp_export";
#else
  return data_dir / "bsp_export";
#endif
}

}  // namespace qel_exec_history::bsp_history
