// A GnuPG home of its own for one seal or open: a folder made 0700 under the temporary folder,
// a GPGME context on it, keys imported from the files the user named, and at the end the agent
// stopped and the folder removed, so that no key is left behind.
#ifndef TOOL_GPG_HOME_H
#define TOOL_GPG_HOME_H

#include <gpgme.h>

#include <memory>
#include <string>
#include <string_view>

#include "result.h"

enum class key_kind { PUBLIC, SECRET };

// A key imported into the home: its fingerprint and GPGME's handle, released with it.
struct imported_key {
  std::string fingerprint;
  std::shared_ptr<_gpgme_key> key;
};

class gpg_home {
 public:
  // The home and its context (armored output, keys trusted as imported, a passphrase never
  // asked for). The error says why GnuPG cannot be used.
  static result<std::unique_ptr<gpg_home>> make();
  ~gpg_home();
  gpg_home(const gpg_home &) = delete;
  gpg_home &operator=(const gpg_home &) = delete;

  gpgme_ctx_t context() const { return context_; }

  // Imports the one key of `path` (`option` names it in messages). A secret key's file must be
  // readable by its owner alone; it is read into memory that is cleared after.
  result<imported_key> import_key_file(const std::string &path, key_kind kind,
                                       std::string_view option);

 private:
  gpg_home(std::string dir, gpgme_ctx_t context) : dir_(std::move(dir)), context_(context) {}
  std::string dir_;
  gpgme_ctx_t context_;
};

// GPGME's text of an error.
std::string gpg_error_text(gpgme_error_t failure);

// The bytes of a GPGME data object, which is released.
std::string take_data(gpgme_data_t data);

// A data object over `text`, which must outlive it; nullptr when none could be made.
gpgme_data_t data_over(std::string_view text);

// Whether `fingerprint` is that of the key or one of its subkeys.
bool key_has_fingerprint(gpgme_key_t key, std::string_view fingerprint);

#endif
