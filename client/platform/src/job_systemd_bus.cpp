// The user's systemd manager over D-Bus: transient slices and scopes, as
// systemd-run --user --slice and --scope make them.
#include <systemd/sd-bus.h>

#include <cstring>

#include <fmt/format.h>

#include "job_priorities.hpp"

namespace qel_platform::jobs {
namespace {

// Negative sd-bus results are negated errno values, hence strerror(-rc). A message sent back by
// the peer is more precise and wins when there is one.
Error bus_error(std::string_view what, int rc, const sd_bus_error* error = nullptr) {
  const std::string text = error != nullptr && error->message != nullptr ? error->message : std::strerror(-rc);
  return Error{Error::Kind::System, fmt::format("{}: {}", what, text)};
}

// Appends one ("name", a(st)) property: a bandwidth per device.
int append_bandwidth(sd_bus_message* m, const char* name, const std::vector<std::string>& devices, std::uint64_t bytes) {
  // Containers open as struct, variant, array and are closed in reverse order. Every step is
  // skipped once rc is negative, so the first failure is the one returned.
  int rc = sd_bus_message_open_container(m, 'r', "sv");
  if (rc >= 0) rc = sd_bus_message_append(m, "s", name);
  if (rc >= 0) rc = sd_bus_message_open_container(m, 'v', "a(st)");
  if (rc >= 0) rc = sd_bus_message_open_container(m, 'a', "(st)");
  for (const auto& device : devices) {
    if (rc >= 0) rc = sd_bus_message_append(m, "(st)", device.c_str(), bytes);
  }
  if (rc >= 0) rc = sd_bus_message_close_container(m);
  if (rc >= 0) rc = sd_bus_message_close_container(m);
  if (rc >= 0) rc = sd_bus_message_close_container(m);
  return rc;
}

// Owns the bus connection, which the destructor flushes and releases. Copying is deleted because
// two owners would release it twice.
class SystemdUserManager final : public UnitManager {
 public:
  explicit SystemdUserManager(sd_bus* bus) : bus_(bus) {}
  ~SystemdUserManager() override { sd_bus_flush_close_unref(bus_); }
  SystemdUserManager(const SystemdUserManager&) = delete;
  SystemdUserManager& operator=(const SystemdUserManager&) = delete;

  // The quota is processor time in microseconds per second of wall time, so 500000 allows half of
  // one processor. Without devices the two bandwidth properties are left out altogether.
  std::expected<void, Error> start_slice(const std::string& name, std::uint64_t cpu_usec_per_sec,
                                         const std::vector<std::string>& devices,
                                         std::uint64_t bytes_per_sec) override {
    return start(name, [&](sd_bus_message* m) {
      int rc = sd_bus_message_append(m, "(sv)", "CPUQuotaPerSecUSec", "t", cpu_usec_per_sec);
      if (rc >= 0 && !devices.empty()) rc = append_bandwidth(m, "IOReadBandwidthMax", devices, bytes_per_sec);
      if (rc >= 0 && !devices.empty()) rc = append_bandwidth(m, "IOWriteBandwidthMax", devices, bytes_per_sec);
      return rc;
    });
  }

  std::expected<void, Error> start_scope(const std::string& name, const std::string& slice, std::uint32_t pid) override {
    return start(name, [&](sd_bus_message* m) {
      int rc = sd_bus_message_append(m, "(sv)", "Slice", "s", slice.c_str());
      // An array in sd_bus_message_append takes its element count first: the 1 is the count, and
      // pid is the only element.
      if (rc >= 0) rc = sd_bus_message_append(m, "(sv)", "PIDs", "au", 1, pid);
      return rc;
    });
  }

 private:
  // Builds the StartTransientUnit message and sends it. The callback runs while the property array
  // is open, so it has to append whole (sv) entries and return a negative code on failure.
  template <class Properties>
  std::expected<void, Error> start(const std::string& name, const Properties& properties) {
    sd_bus_message* m = nullptr;
    int rc = sd_bus_message_new_method_call(bus_, &m, "org.freedesktop.systemd1", "/org/freedesktop/systemd1",
                                            "org.freedesktop.systemd1.Manager", "StartTransientUnit");
    // With mode "fail" systemd refuses the request if it conflicts with a job already queued,
    // instead of replacing that job.
    if (rc >= 0) rc = sd_bus_message_append(m, "ss", name.c_str(), "fail");
    if (rc >= 0) rc = sd_bus_message_open_container(m, 'a', "(sv)");
    if (rc >= 0) rc = properties(m);
    if (rc >= 0) rc = sd_bus_message_close_container(m);
    // The signature ends with an array of auxiliary units; the count 0 sends it empty.
    if (rc >= 0) rc = sd_bus_message_append(m, "a(sa(sv))", 0);
    if (rc < 0) {
      // m is still null if creating the message failed, which unref accepts.
      sd_bus_message_unref(m);
      return std::unexpected(bus_error("StartTransientUnit " + name + " not built", rc));
    }
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    // A timeout of 0 selects the library's default. The reply only names the queued job and is
    // dropped, so success means systemd accepted the request, not that the unit has finished
    // starting.
    rc = sd_bus_call(bus_, m, 0, &error, &reply);
    sd_bus_message_unref(m);
    sd_bus_message_unref(reply);
    std::optional<Error> failed;
    // The text has to be copied into the Error before sd_bus_error_free releases it.
    if (rc < 0) failed = bus_error("StartTransientUnit " + name, rc, &error);
    sd_bus_error_free(&error);
    if (failed) return std::unexpected(*failed);
    return {};
  }

  sd_bus* bus_;
};

}  // namespace

std::expected<std::shared_ptr<UnitManager>, Error> systemd_user_manager() {
  sd_bus* bus = nullptr;
  if (const int rc = sd_bus_open_user(&bus); rc < 0) return std::unexpected(bus_error("no user bus", rc));
  // From here the manager owns the connection.
  return std::make_shared<SystemdUserManager>(bus);
}

}  // namespace qel_platform::jobs
