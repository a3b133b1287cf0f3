// The per-infobase part of the infobases phase: whose credentials ask for
// an infobase's details, how a refused request is explained, and the
// Russian summary of the infobases left without details.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "qel_exec_launcher/autodetect/failure.hpp"
#include "qel_exec_launcher/autodetect/run_input.hpp"

namespace qel_exec_launcher::autodetect::phases::infobase_details {

// Why a detail request failed, for the user.
std::string explain(const ProbeError& error);

// The record's `admin_check` after a failed request; none for failures
// other than a refused login or missing rights.
std::optional<nlohmann::json> refused_check(const ProbeError& error);
// The record's `admin_check` after an answer.
nlohmann::json answered_check();

// Texts of the run's input; valid while it is held.
struct CredentialView {
  std::string_view login;
  std::string_view password;
};

// The infobase's own administrator (its key equal to the id ignoring ASCII
// case), else the common one.
CredentialView credentials_for(const RunInput& input, std::string_view infobase_id);

// The infobase's `name` when it is a non-empty text, else its `id`.
std::string label_of(const nlohmann::json& infobase);

struct DetailsSummary {
  std::vector<std::string> refused;  // "<label> — <explanation>"
  std::vector<std::string> slow;     // labels
  std::size_t not_reached = 0;

  std::size_t without_details() const { return refused.size() + slow.size() + not_reached; }
  // The lines joined with "; "; none when there is no line.
  std::optional<std::string> text() const;
};

}  // namespace qel_exec_launcher::autodetect::phases::infobase_details
