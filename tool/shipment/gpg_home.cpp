// The GnuPG home of one seal or open, and the keys it imports.
#include "gpg_home.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <vector>

#include "bytes.h"
#include "status.h"
#include "unique_fd.h"

namespace {

// A key file or GnuPG that cannot be used: the command's fault, not the shipment's.
error key_error(std::string message) {
  error failure = error_of(std::move(message));
  failure.status = TOOL_USAGE_ERROR;
  return failure;
}

// Big enough for any key with its user ids and signatures.
constexpr std::size_t MAX_KEY_FILE_SIZE = 1U << 20U;

// A key file's bytes, cleared when done with: a secret key is not left in freed memory.
struct key_text {
  std::string bytes;
  key_text() = default;
  key_text(const key_text &) = delete;
  key_text &operator=(const key_text &) = delete;
  ~key_text() { explicit_bzero(bytes.data(), bytes.size()); }
};

// Ship and verify run without a terminal's pinentry: a key protected by a passphrase is refused
// rather than asked about.
gpgme_error_t refuse_passphrase(void * /*hook*/, const char * /*uid_hint*/,
                                const char * /*passphrase_info*/, int /*prev_was_bad*/,
                                int /*fd*/) {
  return gpg_error(GPG_ERR_NO_PASSPHRASE);
}

result<> read_key_file(const std::string &path, key_kind kind, std::string_view option,
                       key_text &text) {
  const std::string where = std::string(option) + " " + path;
  const result<input_file> file = open_input(path);
  struct stat info {};
  if (!file || fstat(file->fd(), &info) != 0) {
    return key_error(where + ": " + (file ? std::strerror(errno) : file.failure().message));
  }
  if (!S_ISREG(info.st_mode)) {
    return key_error(where + ": not a regular file");
  }
  if (kind == key_kind::SECRET && (info.st_mode & 077U) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777U));
    return key_error(where + ": a secret key file that others may read (mode " + mode +
                     "): refused; make it readable by its owner alone (chmod 600)");
  }
  result<file_bytes> read = read_input(*file, MAX_KEY_FILE_SIZE);
  if (!read) {
    return key_error(where + ": " + read.failure().message);
  }
  text.bytes.assign(read->bytes.begin(), read->bytes.end());
  explicit_bzero(read->bytes.data(), read->bytes.size());
  if (read->more) {
    return key_error(where + ": larger than a key file (over 1 MiB)");
  }
  return done();
}

// Runs gpgconf with `words` for the home and waits for it: GPGME's own spawning does not wait.
void run_gpgconf(const std::string &dir, const char *first, const char *second) {
  const char *gpgconf = gpgme_get_dirinfo("gpgconf-name");
  if (gpgconf == nullptr) {
    return;
  }
  std::vector<char *> argv;
  std::string words[] = {"gpgconf", "--homedir", dir, first, second == nullptr ? "" : second};
  for (std::string &word : words) {
    if (!word.empty()) {
      argv.push_back(word.data());
    }
  }
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  if (posix_spawn(&child, gpgconf, &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }
  posix_spawn_file_actions_destroy(&actions);
}

// Stops the agent GnuPG started for the home, and removes the folder of its sockets where
// /run/user/UID holds it, so that it leaves no process, socket or folder.
void stop_agent(const std::string &dir) {
  run_gpgconf(dir, "--kill", "gpg-agent");
  run_gpgconf(dir, "--remove-socketdir", nullptr);
}

}  // namespace

std::string gpg_error_text(gpgme_error_t failure) {
  return gpgme_strerror(failure);
}

std::string take_data(gpgme_data_t data) {
  std::size_t size = 0;
  char *bytes = gpgme_data_release_and_get_mem(data, &size);
  std::string text(bytes == nullptr ? "" : std::string(bytes, size));
  if (bytes != nullptr) {
    explicit_bzero(bytes, size);  // it may be a plaintext
    gpgme_free(bytes);
  }
  return text;
}

gpgme_data_t data_over(std::string_view text) {
  gpgme_data_t data = nullptr;
  return gpgme_data_new_from_mem(&data, text.data(), text.size(), 0) == 0 ? data : nullptr;
}

bool key_has_fingerprint(gpgme_key_t key, std::string_view fingerprint) {
  for (gpgme_subkey_t subkey = key->subkeys; subkey != nullptr; subkey = subkey->next) {
    if (subkey->fpr != nullptr && fingerprint == subkey->fpr) {
      return true;
    }
  }
  return false;
}

result<std::unique_ptr<gpg_home>> gpg_home::make() {
  static const char *const VERSION = gpgme_check_version(nullptr);
  if (VERSION == nullptr || gpgme_engine_check_version(GPGME_PROTOCOL_OpenPGP) != 0) {
    return key_error("GnuPG's gpg cannot be run (is gnupg installed?)");
  }
  const char *tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/pc-shipment-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {  // made 0700
    return key_error("cannot make a GnuPG home in " + pattern + ": " + std::strerror(errno));
  }
  gpgme_ctx_t context = nullptr;
  gpgme_error_t failure = gpgme_new(&context);
  std::unique_ptr<gpg_home> home(new gpg_home(pattern, context));
  if (failure == 0) {
    failure = gpgme_ctx_set_engine_info(context, GPGME_PROTOCOL_OpenPGP, nullptr, pattern.c_str());
  }
  if (failure == 0) {
    failure = gpgme_set_pinentry_mode(context, GPGME_PINENTRY_MODE_LOOPBACK);
  }
  if (failure != 0) {
    return key_error("cannot set up GnuPG: " + gpg_error_text(failure));
  }
  gpgme_set_passphrase_cb(context, refuse_passphrase, nullptr);
  gpgme_set_armor(context, 1);
  return home;
}

gpg_home::~gpg_home() {
  if (context_ != nullptr) {
    gpgme_release(context_);
  }
  stop_agent(dir_);
  // The agent removes its sockets as it ends, after gpgconf returns: a removal that meets it
  // is tried again, for a second at most.
  for (int tries = 0; tries < 100; ++tries) {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
    if (!std::filesystem::exists(dir_, ignored)) {
      break;
    }
    usleep(10000);
  }
}

result<imported_key> gpg_home::import_key_file(const std::string &path, key_kind kind,
                                               std::string_view option) {
  const std::string where = std::string(option) + " " + path;
  key_text text;
  if (result<> read = read_key_file(path, kind, option, text); !read) {
    return read.failure();
  }
  gpgme_data_t data = data_over(text.bytes);
  const gpgme_error_t failure =
      data == nullptr ? gpg_error(GPG_ERR_ENOMEM) : gpgme_op_import(context_, data);
  gpgme_data_release(data);
  if (failure != 0) {
    return key_error(where + ": cannot import: " + gpg_error_text(failure));
  }
  gpgme_import_result_t imported = gpgme_op_import_result(context_);
  std::set<std::string> fingerprints;
  for (gpgme_import_status_t each = imported->imports; each != nullptr; each = each->next) {
    if (each->result == 0 && each->fpr != nullptr) {
      fingerprints.insert(each->fpr);
    }
  }
  if (fingerprints.empty()) {
    return key_error(where + ": holds no OpenPGP key");
  }
  if (fingerprints.size() > 1) {
    return key_error(where + ": holds " + std::to_string(fingerprints.size()) +
                     " keys; give a file with one");
  }
  if (kind == key_kind::SECRET && imported->secret_imported + imported->secret_unchanged == 0) {
    return key_error(where + ": holds a public key only, not a secret key");
  }
  gpgme_key_t key = nullptr;
  const std::string &fingerprint = *fingerprints.begin();
  if (gpgme_get_key(context_, fingerprint.c_str(), &key, kind == key_kind::SECRET ? 1 : 0) != 0) {
    return key_error(where + ": the key " + fingerprint + " cannot be used");
  }
  return imported_key{fingerprint, std::shared_ptr<_gpgme_key>(key, gpgme_key_unref)};
}
