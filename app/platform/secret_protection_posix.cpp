/*
 * Turns a secret into a sealed Base64 text and back. Both directions take the key file's random
 * bytes through key_secret, mix them with the binding in working_key, and run AES-256-GCM with the
 * result; nothing derived is stored. Sealing may create the key file, opening never does.
 * Failures, exceptions included, come back as an empty optional, so callers cannot tell a wrong
 * key from a damaged text.
 */
#include "platform/secret_protection.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <fstream>
#include <memory>

#include "platform/base64.hpp"
#include "platform/secure_random.hpp"
#include "platform/user_folders.hpp"
#include "text/utf8.hpp"

namespace tolvane::platform {
namespace {

// Goes into both the key derivation and the authenticated data, so changing this text makes every
// stored secret impossible to open.
constexpr std::string_view DESCRIPTION = "Tolvane printer password";
constexpr char FORMAT_VERSION = '\x01';
// The nonce has GCM's default length, which is why no call sets a length for it.
constexpr std::size_t KEY_BYTES = 32, NONCE_BYTES = 12, TAG_BYTES = 16;

std::optional<std::string> read_key(const std::filesystem::path& path) {
  // O_NOFOLLOW makes the open fail when the key path itself is a symbolic link.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  // The spare byte exposes a file that is too long: it reads as 33 bytes and is refused, not cut
  // to 32.
  std::string key(KEY_BYTES + 1, '\0');
  ssize_t length = ::read(fd, key.data(), key.size());
  ::close(fd);
  if (length != static_cast<ssize_t>(KEY_BYTES)) return std::nullopt;
  key.resize(KEY_BYTES);
  return key;
}

// The key file's secret, made on first use. It is written whole under a temporary name and then
// linked into place, so a second writer racing this one, or a crash, never leaves a short key.
std::optional<std::string> key_secret(const std::filesystem::path& path, bool create) {
  if (auto key = read_key(path)) return key;
  // A key file that exists but cannot be used is left alone, because a new key in its place could
  // not open what the old one sealed.
  if (!create || std::filesystem::exists(path)) return std::nullopt;
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  std::filesystem::path temporary = path;
  temporary += ".new-" + std::to_string(::getpid());
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::nullopt;
  std::string key = secure_random_bytes(KEY_BYTES);
  bool written = ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && ::fsync(fd) == 0;
  ::close(fd);
  // Unlike rename, link fails when the path already exists, so the first writer's key stands and
  // is never overwritten.
  bool linked = written && ::link(temporary.c_str(), path.c_str()) == 0;
  ::unlink(temporary.c_str());
  if (linked) return key;
  return read_key(path);  // another writer won the race
}

// The AES key for this binding: the key file's secret mixed with the account and the machine.
std::string working_key(const std::string& secret, const SecretBinding& binding) {
  std::string context(DESCRIPTION);
  // The zero bytes keep the fields apart: without them, user 1 on machine "23" and user 12 on
  // machine "3" would yield the same context.
  context += '\0' + std::to_string(binding.user_id) + '\0' + binding.machine_id;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // HMAC-SHA256 gives 32 bytes, exactly the key size AES-256 needs.
  HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(context.data()), context.size(), digest, &length);
  return std::string(reinterpret_cast<char*>(digest), length);
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

const unsigned char* bytes_of(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }
unsigned char* bytes_of(std::string& text) { return reinterpret_cast<unsigned char*>(text.data()); }

std::string trimmed_first_line(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
  return line;
}

}  // namespace

SecretBinding current_secret_binding() {
  SecretBinding binding;
  binding.key_file = local_data_folder() / "tolvane" / "secret.key";
  binding.user_id = static_cast<unsigned>(::getuid());
  binding.machine_id = trimmed_first_line("/etc/machine-id");
  // An empty id means the first file was missing or its first line blank, so the D-Bus copy is
  // tried.
  if (binding.machine_id.empty()) binding.machine_id = trimmed_first_line("/var/lib/dbus/machine-id");
  return binding;
}

std::optional<std::string> protect_secret(std::string_view secret) {
  return protect_secret(secret, current_secret_binding());
}

std::optional<std::string> unprotect_secret(std::string_view text) {
  return unprotect_secret(text, current_secret_binding());
}

std::optional<std::string> protect_secret(std::string_view secret, const SecretBinding& binding) {
  try {
    if (secret.empty()) return std::nullopt;
    std::optional<std::string> file_secret = key_secret(binding.key_file, true);
    if (!file_secret) return std::nullopt;
    std::string key = working_key(*file_secret, binding);
    // GCM must not see the same nonce twice under one key, and the key here is the same on each
    // call, so every sealing draws a new one.
    std::string nonce = secure_random_bytes(NONCE_BYTES);
    std::string sealed(secret.size(), '\0');
    std::string tag(TAG_BYTES, '\0');
    CipherContext context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int length = 0;
    // The order matters: the update without an output buffer feeds DESCRIPTION as authenticated
    // data and must precede the secret, and the tag exists only after the final step.
    bool done = context && EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, bytes_of(key), bytes_of(nonce)) &&
                EVP_EncryptUpdate(context.get(), nullptr, &length, bytes_of(DESCRIPTION), DESCRIPTION.size()) &&
                EVP_EncryptUpdate(context.get(), bytes_of(sealed), &length, bytes_of(secret), secret.size()) &&
                EVP_EncryptFinal_ex(context.get(), bytes_of(sealed) + length, &length) &&
                EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, TAG_BYTES, tag.data());
    if (!done) return std::nullopt;
    // The layout is version, nonce, ciphertext, tag: an 8-byte secret gives 1 + 12 + 8 + 16 = 37
    // bytes before Base64. unprotect_secret cuts at these same offsets.
    return base64_encode(std::string(1, FORMAT_VERSION) + nonce + sealed + tag);
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<std::string> unprotect_secret(std::string_view text, const SecretBinding& binding) {
  try {
    if (text.empty()) return std::nullopt;
    std::optional<std::string> blob = base64_decode(text);
    // At least 29 bytes are required, which keeps the offsets and the subtraction below in range.
    if (!blob || blob->size() < 1 + NONCE_BYTES + TAG_BYTES || (*blob)[0] != FORMAT_VERSION) return std::nullopt;
    std::optional<std::string> file_secret = key_secret(binding.key_file, false);
    if (!file_secret) return std::nullopt;
    std::string key = working_key(*file_secret, binding);
    std::string_view nonce = std::string_view(*blob).substr(1, NONCE_BYTES);
    // For a 37-byte blob this is 8 bytes from offset 13, and the tag starts at 21.
    std::string_view sealed = std::string_view(*blob).substr(1 + NONCE_BYTES, blob->size() - 1 - NONCE_BYTES - TAG_BYTES);
    std::string tag = blob->substr(blob->size() - TAG_BYTES);
    std::string secret(sealed.size(), '\0');
    CipherContext context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int length = 0;
    // The tag must be set before the final step, which is where it is checked. Until that
    // succeeds, the bytes in `secret` are unverified and must not be used.
    bool opened = context &&
                  EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, bytes_of(key), bytes_of(nonce)) &&
                  EVP_DecryptUpdate(context.get(), nullptr, &length, bytes_of(DESCRIPTION), DESCRIPTION.size()) &&
                  EVP_DecryptUpdate(context.get(), bytes_of(secret), &length, bytes_of(sealed), sealed.size()) &&
                  EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, TAG_BYTES, tag.data()) &&
                  EVP_DecryptFinal_ex(context.get(), bytes_of(secret) + length, &length) > 0;
    if (!opened || secret.empty() || !text::is_valid_utf8(secret)) return std::nullopt;
    return secret;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace tolvane::platform
