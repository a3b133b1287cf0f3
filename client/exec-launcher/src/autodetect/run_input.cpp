/*
 * Wipes a run's logins, passwords and keys from memory when the last owner lets go of the input,
 * and reads optional credentials without a null check at the caller. A new secret field needs its
 * own line in the destructor, as nothing here finds fields by itself.
 */
#include "qel_exec_launcher/autodetect/run_input.hpp"

#include "qel_platform/data_protection.hpp"

namespace qel_exec_launcher::autodetect {

namespace {

// Every byte the text's buffer holds, also past its end.
void wipe(std::string& text) {
  // Growing to the capacity does not reallocate, so the bytes wiped are those of the same buffer
  // that held the secret.
  text.resize(text.capacity());
  qel_platform::data_protection::wipe(text.data(), text.size());
}

void wipe(std::optional<Credential>& credential) {
  if (!credential) return;
  wipe(credential->login);
  wipe(credential->password);
}

const std::string& empty_text() {
  // Static, so that the references returned by `login_of` and `password_of` stay valid when there
  // is no credential.
  static const std::string empty;
  return empty;
}

}  // namespace

RunInput::~RunInput() {
  wipe(cluster_admin);
  wipe(infobase_admin);
  wipe(db);
  wipe(os.ssh_private_key);
  wipe(os.ssh_login);
  wipe(os.winrm_login);
  wipe(os.winrm_password);
  for (auto& entry : infobase_admins) {
    wipe(entry.login);
    wipe(entry.password);
  }
}

// A missing credential and an empty login look the same to the caller. The reference to a real
// login lives only as long as the credential.
const std::string& login_of(const std::optional<Credential>& credential) {
  return credential ? credential->login : empty_text();
}

const std::string& password_of(const std::optional<Credential>& credential) {
  return credential ? credential->password : empty_text();
}

}  // namespace qel_exec_launcher::autodetect
