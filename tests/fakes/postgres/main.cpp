// A real PostgreSQL on loopback for the browser tests of the real program:
// the same cluster the C++ tests start, with one login that must give its
// password. Prints {"port", "user"} once ready; reads "stop" and "start"
// lines; ends the server when its input ends.
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "collector_db_pg_fixture.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: qel-test-postgres <login> <password>\n";
    return 2;
  }
  auto& server = qel_exec_history::collector::db::testing::PgServer::shared();
  if (!server.running() || !server.add_password_role(argv[1], argv[2])) {
    std::cerr << "qel-test-postgres: the server did not start\n";
    return 1;
  }
  std::cout << nlohmann::json{{"port", server.port()}, {"user", argv[1]}}.dump() << std::endl;
  for (std::string line; std::getline(std::cin, line);) {
    const bool done = line == "stop" ? server.stop() : line == "start" ? server.start() : false;
    std::cout << (done ? line : "failed") << std::endl;
  }
  return 0;
}
