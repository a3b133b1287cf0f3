// The phases that learn where the data lies: the DBMS (T4), the platform
// and log paths on the server (T5) and the sources of the chat's infobase
// (T6).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>

#include "qel_exec_launcher/autodetect/phases/common.hpp"

namespace qel_exec_launcher::autodetect::phases::sources {

class DbmsPhase final : public AutodetectPhase {
 public:
  explicit DbmsPhase(PhaseHandles handles) : handles_(std::move(handles)) {}
  PhaseId id() const override { return PhaseId::T4; }
  boost::asio::awaitable<PhaseOutcome> run(PhaseContext context) const override;

 private:
  PhaseHandles handles_;
};

class PathsPhase final : public AutodetectPhase {
 public:
  explicit PathsPhase(PhaseHandles handles) : handles_(std::move(handles)) {}
  PhaseId id() const override { return PhaseId::T5; }
  boost::asio::awaitable<PhaseOutcome> run(PhaseContext context) const override;

 private:
  PhaseHandles handles_;
};

// The technological-log index file of this machine; none when the client
// data directory is unknown.
using IndexPathLookup = std::function<std::optional<std::filesystem::path>()>;

class SourcesPhase final : public AutodetectPhase {
 public:
  SourcesPhase(PhaseHandles handles, IndexPathLookup index_path)
      : handles_(std::move(handles)), index_path_(std::move(index_path)) {}
  PhaseId id() const override { return PhaseId::T6; }
  boost::asio::awaitable<PhaseOutcome> run(PhaseContext context) const override;

 private:
  PhaseHandles handles_;
  IndexPathLookup index_path_;
};

}  // namespace qel_exec_launcher::autodetect::phases::sources
