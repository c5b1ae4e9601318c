// Sealing a shipment: the document encrypted to the customer's key and signed by the factory's
// (the customer's `gpg --decrypt` opens it and checks that signature), and that message signed
// again by the factory, so that the factory, which lacks the customer's secret key, can check
// that the file it sends is whole and its own.
#include "shipment_seal.h"

#include "gpg_home.h"

namespace {

// The error of a GPGME operation on the shipment, with the keys' part in it where GPGME says.
error seal_error(const char *step, gpgme_error_t failure, const std::string &factory_key_file) {
  if (gpg_err_code(failure) == GPG_ERR_NO_PASSPHRASE ||
      gpg_err_code(failure) == GPG_ERR_BAD_PASSPHRASE) {
    return error_of(std::string("cannot ") + step + ": --sign " + factory_key_file +
                    ": the secret key is protected by a passphrase; ship signs with a key "
                    "without one, kept in a file only its owner may read");
  }
  return error_of(std::string("cannot ") + step + ": " + gpg_error_text(failure));
}

}  // namespace

result<sealed_shipment> seal_shipment(const seal_request &request) {
  result<std::unique_ptr<gpg_home>> home = gpg_home::make();
  if (!home) {
    return home.failure();
  }
  const result<imported_key> customer =
      (*home)->import_key_file(request.customer_key_file, key_kind::PUBLIC, "--for");
  if (!customer) {
    return customer.failure();
  }
  const result<imported_key> factory =
      (*home)->import_key_file(request.factory_key_file, key_kind::SECRET, "--sign");
  if (!factory) {
    return factory.failure();
  }
  if (customer->key->can_encrypt == 0) {
    return error_of("--for " + request.customer_key_file + ": the key " + customer->fingerprint +
                    " cannot encrypt (no usable encryption subkey: expired, revoked or none)");
  }
  if (factory->key->can_sign == 0) {
    return error_of("--sign " + request.factory_key_file + ": the key " + factory->fingerprint +
                    " cannot sign (expired, revoked or no signing key)");
  }
  gpgme_ctx_t context = (*home)->context();
  gpgme_signers_clear(context);
  if (const gpgme_error_t failure = gpgme_signers_add(context, factory->key.get()); failure != 0) {
    return seal_error("sign", failure, request.factory_key_file);
  }
  gpgme_key_t recipients[] = {customer->key.get(), nullptr};
  gpgme_data_t plain = data_over(request.document);
  gpgme_data_t inner = nullptr;
  gpgme_error_t failure = gpgme_data_new(&inner);
  if (failure == 0 && plain != nullptr) {
    failure = gpgme_op_encrypt_sign(context, recipients, GPGME_ENCRYPT_ALWAYS_TRUST, plain, inner);
  }
  gpgme_data_release(plain);
  const std::string inner_text = inner == nullptr ? std::string() : take_data(inner);
  if (failure != 0) {
    return seal_error("encrypt and sign the devices", failure, request.factory_key_file);
  }
  gpgme_data_t signed_data = data_over(inner_text);
  gpgme_data_t outer = nullptr;
  failure = gpgme_data_new(&outer);
  if (failure == 0 && signed_data != nullptr) {
    failure = gpgme_op_sign(context, signed_data, outer, GPGME_SIG_MODE_NORMAL);
  }
  gpgme_data_release(signed_data);
  std::string text = outer == nullptr ? std::string() : take_data(outer);
  if (failure != 0) {
    return seal_error("sign the encrypted devices", failure, request.factory_key_file);
  }
  return sealed_shipment{std::move(text), customer->fingerprint, factory->fingerprint};
}
