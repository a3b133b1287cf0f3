/*
 * Turns the argument list into exactly one command in a single left-to-right pass. Help, version
 * and errors return at once, while --collector and --program-dir are only noted and checked
 * against each other after the loop. So "--bad --help" is a usage error, but "--help --bad" gives
 * help.
 */
#include "args.hpp"

namespace qel_executor::main {

std::string_view usage_text() {
  return "qel-executor [--collector [--program-dir <путь>]]\n"
         "\n"
         "  --collector    фоновый сборщик показателей: пишет в metrics.sqlite каталога данных пользователя, без сети "
         "и интерфейса\n"
         "  --program-dir  папка программы, где лежат переходники и встроенный интерпретатор\n"
         "  --version      номер выпуска одной строкой\n"
         "  --help         эта подсказка\n";
}

ExecutorCommand parse_command_line(const std::vector<std::string>& args) {
  bool collector = false;
  std::optional<std::filesystem::path> program_dir;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const auto& arg = args[i];
    if (arg == "-h" || arg == "--help") return Help{};
    if (arg == "-V" || arg == "--version") return Version{};
    if (arg == "--collector") {
      collector = true;
    } else if (arg == "--program-dir") {
      // The next argument is the path whatever it looks like.
      if (i + 1 >= args.size() || args[i + 1].empty()) return UsageError{"--program-dir без пути"};
      // Steps over the path so the loop does not read it as an option; a repeated --program-dir
      // overwrites the earlier one.
      program_dir = args[++i];
    } else {
      return UsageError{arg};
    }
  }
  if (collector) return Collector{std::move(program_dir)};
  // Checked after the loop, so the two options may come in either order.
  if (program_dir) return UsageError{"--program-dir без --collector"};
  return Skeleton{};
}

std::string usage_error_output(const UsageError& error) {
  std::string out = "qel-executor: неизвестный аргумент «" + error.text + "»\n\n";
  out += usage_text();
  out += "\n";
  return out;
}

}  // namespace qel_executor::main
