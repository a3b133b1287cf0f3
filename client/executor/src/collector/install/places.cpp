#include <fmt/format.h>

#include "qel_exec_core/local_catalog.hpp"
#include "qel_executor/collector/install/install.hpp"
#include "qel_metrics_store/single_writer.hpp"
#include "qel_observability/file.hpp"
#include "qel_platform/process.hpp"

namespace qel_executor::collector::install {

Places process_places() {
  return {.data_dir = qel_observability::program_data_dir(),
          .program_folders = qel_exec_core::local_catalog::program_base_folders()};
}

InstallResult<std::filesystem::path> ensure_collector_dir(const Places& places) {
  if (!places.data_dir) return std::unexpected(CollectorTaskError::of(CollectorTaskError::Kind::DataDirUnknown));
  auto dir = *places.data_dir / "collector";
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) return std::unexpected(CollectorTaskError{.kind = CollectorTaskError::Kind::Io, .io = error});
  return dir;
}

InstallResult<std::filesystem::path> staged_binary_path(const Places& places) {
  auto dir = ensure_collector_dir(places);
  if (!dir) return std::unexpected(dir.error());
  return *dir / (std::string(kProgramName) + std::string(qel_platform::process::executable_suffix()));
}

std::filesystem::path aside_path(const std::filesystem::path& staged) {
  auto aside = staged;
  aside.replace_extension("old");
  return aside;
}

std::filesystem::path resolve_source(const Places& places) {
  return qel_exec_core::local_catalog::resolve_program_among(std::string(kProgramName), places.program_folders,
                                                             qel_platform::process::executable_suffix());
}

bool names_program_file(const std::filesystem::path& path) {
  std::error_code error;
  return path.is_absolute() && std::filesystem::is_regular_file(path, error);
}

InstallResult<void> check_not_older(const std::optional<std::string>& service_version) {
  const std::string_view own = qel_metrics_store::kBuildVersion;
  if (service_version && qel_metrics_store::single_writer::is_newer_version(*service_version, own)) {
    return std::unexpected(CollectorTaskError{
        .kind = CollectorTaskError::Kind::SourceRefused,
        .text = fmt::format("установленная служба новее этой программы ({} > {}) — старая копия её не заменит",
                            *service_version, own)});
  }
  return {};
}

}  // namespace qel_executor::collector::install
