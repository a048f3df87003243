// Protecting the printers' passwords for the current account on this machine, so that the
// configuration file never holds them in plain text and a copy of it on another account or machine
// cannot give them back.
//
// Here that is AES-256-GCM. Its key is derived from a random 256-bit secret kept in its own file in
// the user's data folder (mode 0600, made once with O_EXCL), together with the account's user id
// and the machine's id, so the configuration file alone, or both files on another account or
// machine, open nothing.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::platform {

// What protect_secret binds a secret to.
struct SecretBinding {
  std::filesystem::path key_file;
  unsigned user_id = 0;
  std::string machine_id;
};

// This account on this machine: the key file "tolvane/secret.key" in $XDG_DATA_HOME (else
// ~/.local/share), the real user id, and /etc/machine-id.
SecretBinding current_secret_binding();

// The secret enciphered as Base64 text; nothing when the secret is empty or protection is not
// possible here (no key file can be made).
std::optional<std::string> protect_secret(std::string_view secret);
std::optional<std::string> protect_secret(std::string_view secret, const SecretBinding& binding);

// The secret back; nothing when the text is empty, not Base64, made for another account, machine
// or key, damaged, or not UTF-8.
std::optional<std::string> unprotect_secret(std::string_view text);
std::optional<std::string> unprotect_secret(std::string_view text, const SecretBinding& binding);

}  // namespace tolvane::platform
