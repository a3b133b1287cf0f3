// The scripted rac. Its folder (the folder of the path it was started by,
// which may be a link to this program) holds rac-script.json:
//   {"rules": [{"has": ["session", "list", "--cluster-user="], "lacks": [...],
//               "stdout": "...", "stderr": "...", "stderr_hex": "8E...",
//               "exit": 0, "hang": false}]}
// The first rule whose "has" patterns all match an argument and whose
// "lacks" patterns match none answers. A pattern ending in "=" matches an
// argument that begins with it, any other pattern the whole argument.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

bool matches(const std::string& pattern, const std::string& arg) {
  return pattern.ends_with('=') ? arg.starts_with(pattern) : arg == pattern;
}

bool any_matches(const std::string& pattern, const std::vector<std::string>& args) {
  for (const auto& arg : args) {
    if (matches(pattern, arg)) return true;
  }
  return false;
}

bool rule_fits(const nlohmann::json& rule, const std::vector<std::string>& args) {
  for (const auto& pattern : rule.value("has", nlohmann::json::array())) {
    if (!any_matches(pattern.get<std::string>(), args)) return false;
  }
  for (const auto& pattern : rule.value("lacks", nlohmann::json::array())) {
    if (any_matches(pattern.get<std::string>(), args)) return false;
  }
  return true;
}

std::string from_hex(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path folder = std::filesystem::path(argv[0]).parent_path();
  std::vector<std::string> args(argv + 1, argv + argc);
  {
    std::ofstream calls(folder / "rac-calls.log", std::ios::app);
    calls << nlohmann::json(args).dump() << '\n';
  }
  std::ifstream script_file(folder / "rac-script.json");
  const auto script = nlohmann::json::parse(script_file, nullptr, false);
  if (script.is_discarded()) {
    std::cerr << "fake rac: no script\n";
    return 2;
  }
  for (const auto& rule : script.value("rules", nlohmann::json::array())) {
    if (!rule_fits(rule, args)) continue;
    std::cout << rule.value("stdout", "");
    std::cout.flush();
    std::cerr << rule.value("stderr", "") << from_hex(rule.value("stderr_hex", ""));
    std::cerr.flush();
    if (rule.value("hang", false)) {
      for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    return rule.value("exit", 0);
  }
  std::cerr << "fake rac: no rule\n";
  return 2;
}
