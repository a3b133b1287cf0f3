// Texts that look like e-mail addresses, with the address each one holds
// (empty when it holds none): systemd unit names of every type and real
// addresses next to them. Both the log mask and the tool-result masker must
// agree on every row.
#pragma once

#include <array>
#include <string_view>

namespace qel_observability::testing {

struct EmailLikeText {
  std::string_view text;
  std::string_view address;
};

inline constexpr std::array<EmailLikeText, 19> kEmailLikeTexts{{
    {"Юнит: srv1cv8-8.3.24.1467@default.service", ""},
    {"Unit srv1cv8-8.3.24.1467@default.service entered failed state", ""},
    {"/sys/fs/cgroup/user.slice/user-0.slice/user@0.service/cgroup.subtree_control", ""},
    {"listening on sshd@0-22.socket", ""},
    {"dev-sda1@x.device", ""},
    {"mnt@data.mount", ""},
    {"proc-sys@binfmt.automount", ""},
    {"dev@zram0.swap", ""},
    {"reached getty@tty1.target", ""},
    {"watch@etc.path", ""},
    {"backup@daily.timer", ""},
    {"user@1000.slice", ""},
    {"session@c1.scope", ""},
    {"unit foo@bar.baz.service started", ""},
    {"write to user@host.example now", "user@host.example"},
    {"ivan.petrov+x@mail.example.com", "ivan.petrov+x@mail.example.com"},
    {"ask admin@server.services.", "admin@server.services"},
    {"ops@corp.service.ru", "ops@corp.service.ru"},
    {"пётр@почта.рф", "пётр@почта.рф"},
}};

}  // namespace qel_observability::testing
