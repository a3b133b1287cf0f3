// The fake's request loop: one JSON-RPC message a line on standard input,
// answered on standard output as the script and the profile say.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "profiles.hpp"

namespace qel_fake_mcp {

class FakeServer {
 public:
  FakeServer(nlohmann::json script, Profile profile) : script_(std::move(script)), profile_(std::move(profile)) {}

  // Until standard input ends; then the script's on_eof, else exit 0.
  int run();

 private:
  void handle(const std::string& line);
  void answer_request(const nlohmann::json& request);
  // The script's reply for the request, else the profile's or the built-in one.
  nlohmann::json reply_for(const std::string& method, const nlohmann::json& params) const;
  nlohmann::json default_reply(const std::string& method, const nlohmann::json& params) const;
  nlohmann::json builtin_result(const std::string& method, const nlohmann::json& params) const;
  bool listed_extra(const nlohmann::json& name) const;
  nlohmann::json server_root_reply(nlohmann::json reply, const nlohmann::json& params) const;
  void send_reply(const nlohmann::json& reply, const nlohmann::json& request);

  nlohmann::json script_;
  Profile profile_;
  std::vector<std::string> received_;
  nlohmann::json initialize_params_;  // the last initialize request's
  std::vector<std::string> deferred_;  // answers held back, oldest first
};

}  // namespace qel_fake_mcp
