/*
 * Answers questions about the machine and the account from the C library: host name, user name,
 * interface addresses and the offset from UTC. Failures give an empty or plain substitute value
 * instead of an error.
 */
#include "qel_platform/host.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <vector>

namespace qel_platform {

std::string_view os_type() { return "linux"; }

std::string computer_name() {
  // The buffer is zeroed and its last byte withheld from the call, so the name is terminated even
  // if it was cut.
  char buf[HOST_NAME_MAX + 1] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return {};
  return buf;
}

std::string account_name() {
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    // pw_name points into the local buffer; the returned string copies it before the buffer goes
    // away.
    return found->pw_name;
  }
  // An account without a password entry, as in some containers, is named by its number.
  return std::to_string(::geteuid());
}

std::vector<std::string> interface_addresses() {
  std::vector<std::string> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    // An interface can be listed without an address.
    if (it->ifa_addr == nullptr) continue;
    char text[INET6_ADDRSTRLEN] = {};
    const void* addr = nullptr;
    if (it->ifa_addr->sa_family == AF_INET) {
      addr = &reinterpret_cast<const sockaddr_in*>(it->ifa_addr)->sin_addr;
    } else if (it->ifa_addr->sa_family == AF_INET6) {
      addr = &reinterpret_cast<const sockaddr_in6*>(it->ifa_addr)->sin6_addr;
    } else {
      continue;
    }
    // inet_ntop never writes a zone id, which is what callers want.
    if (inet_ntop(it->ifa_addr->sa_family, addr, text, sizeof text) != nullptr) out.emplace_back(text);
  }
  freeifaddrs(list);
  return out;
}

std::chrono::seconds utc_offset() {
  return utc_offset_at(std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
}

// Seconds east of UTC at that instant, daylight saving included: two hours ahead gives 7200. An
// instant that cannot be converted gives 0.
std::chrono::seconds utc_offset_at(std::chrono::sys_seconds instant) {
  // localtime_r need not pick up a changed TZ on its own.
  tzset();
  const auto at = static_cast<time_t>(instant.time_since_epoch().count());
  tm local{};
  if (localtime_r(&at, &local) == nullptr) return std::chrono::seconds{0};
  return std::chrono::seconds{local.tm_gmtoff};
}

}  // namespace qel_platform
