// Opening a shipment: its outer signature checked against the signer's key, then, with the
// customer's secret key, the devices decrypted and their own signature checked.
#include <optional>

#include "gpg_home.h"
#include "shipment_seal.h"

namespace {

std::string recipients_text(const std::vector<std::string> &recipients) {
  std::string text;
  for (const std::string &keyid : recipients) {
    text += (text.empty() ? "" : ", ") + keyid;
  }
  // Keeps the sentence in the error readable when GnuPG named no recipient.
  return text.empty() ? std::string("no key") : text;
}

// That `verified` holds one good signature, by the signer's key.
result<> check_signature(gpgme_verify_result_t verified, const imported_key &signer,
                         const std::string &what) {
  // GPGME has no verify result when no verification ran on the context, and an empty list when it
  // found no signature; both are refused.
  if (verified == nullptr || verified->signatures == nullptr) {
    return error_of(what +
                    " carries no signature that can be read: a byte of it was changed "
                    "(its armor's checksum or its packets do not hold), or it is no shipment");
  }
  gpgme_signature_t signature = verified->signatures;
  // Only the first signature is examined below, so a second one is refused rather than passed
  // over.
  if (signature->next != nullptr) {
    return error_of(what + " carries more than one signature; a shipment has one");
  }
  const std::string by = signature->fpr == nullptr ? "an unknown key" : signature->fpr;
  // A status also carries the part of GnuPG it came from; gpg_err_code leaves the bare code, which
  // the cases can match.
  switch (gpg_err_code(signature->status)) {
    case GPG_ERR_NO_ERROR:
      // A good signature is not enough: with --key the home holds the customer's key too, and a
      // signature by that key would also verify. The fingerprint may be that of a signing subkey,
      // hence the comparison with the subkeys as well.
      if (signature->fpr != nullptr && key_has_fingerprint(signer.key.get(), signature->fpr)) {
        return done();
      }
      return error_of(what + " is signed by " + by + ", not by the key of --signer (" +
                      signer.fingerprint + ")");
    case GPG_ERR_BAD_SIGNATURE:
      return error_of(what + " does not match its signature: it was changed after it was signed");
    case GPG_ERR_NO_PUBKEY:
      return error_of(what + " is signed by another key (" + by +
                      "), not by the key of --signer (" + signer.fingerprint + ")");
    // Among others, a signature or key that has expired or a key that was revoked ends here, so
    // only a status without any error is accepted.
    default:
      return error_of(what + ": its signature by " + by +
                      " cannot be accepted: " + gpg_error_text(signature->status));
  }
}

std::vector<std::string> recipients_of(gpgme_decrypt_result_t decrypted) {
  std::vector<std::string> keyids;
  for (gpgme_recipient_t each = decrypted == nullptr ? nullptr : decrypted->recipients;
       each != nullptr; each = each->next) {
    keyids.emplace_back(each->keyid == nullptr ? "?" : each->keyid);
  }
  return keyids;
}

}  // namespace

// Works from the outside in: the outer signature must hold before the content is handed to
// decryption. Both steps use one context, whose results last only until its next operation, so
// each result is read before the next step starts.
result<opened_shipment> open_shipment(const open_request &request) {
  result<std::unique_ptr<gpg_home>> home = gpg_home::make();
  if (!home) {
    return home.failure();
  }
  const result<imported_key> signer =
      (*home)->import_key_file(request.signer_key_file, key_kind::PUBLIC, "--signer");
  if (!signer) {
    return signer.failure();
  }
  // Stays empty without --key, and from then on decides whether the devices are decrypted or only
  // their recipients are told.
  std::optional<imported_key> customer;
  if (!request.customer_key_file.empty()) {
    result<imported_key> imported =
        (*home)->import_key_file(request.customer_key_file, key_kind::SECRET, "--key");
    if (!imported) {
      return imported.failure();
    }
    customer = std::move(*imported);
  }
  gpgme_ctx_t context = (*home)->context();
  gpgme_data_t sealed = data_over(request.text);
  gpgme_data_t inner = nullptr;
  gpgme_error_t failure = gpgme_data_new(&inner);
  if (failure == 0 && sealed != nullptr) {
    // The signed content is inside the message, so there is no separate signed text to pass
    // (nullptr) and the content is written to inner. A zero return does not mean a good signature;
    // that is for check_signature to say.
    failure = gpgme_op_verify(context, sealed, nullptr, inner);
  }
  gpgme_data_release(sealed);
  // Taken before the failure is looked at, because take_data also releases the object and the
  // error path needs that too.
  const std::string inner_text = inner == nullptr ? std::string() : take_data(inner);
  if (failure != 0) {
    return error_of(request.file_name +
                    " is not a signed OpenPGP message, or a byte of it was "
                    "changed (" +
                    gpg_error_text(failure) + ")");
  }
  if (result<> checked =
          check_signature(gpgme_op_verify_result(context), *signer, request.file_name);
      !checked) {
    return checked.failure();
  }
  opened_shipment opened;
  opened.signer_fingerprint = signer->fingerprint;
  // This object only refers to inner_text, which therefore has to live until the decryption is
  // done.
  gpgme_data_t encrypted = data_over(inner_text);
  gpgme_data_t plain = nullptr;
  failure = gpgme_data_new(&plain);
  if (failure == 0 && encrypted != nullptr) {
    // Without the customer's key the decryption fails, but GnuPG still tells the recipients.
    failure = customer ? gpgme_op_decrypt_verify(context, encrypted, plain)
                       : gpgme_op_decrypt(context, encrypted, plain);
  }
  gpgme_data_release(encrypted);
  std::string document = plain == nullptr ? std::string() : take_data(plain);
  opened.recipients = recipients_of(gpgme_op_decrypt_result(context));
  // Here the failure is expected and not an error in itself. A recipient in the list shows that
  // the content is an encrypted message; the result goes back with decrypted still false and no
  // document.
  if (!customer) {
    if (opened.recipients.empty()) {
      return error_of(request.file_name + ": the signed content is not an encrypted message (" +
                      gpg_error_text(failure) + ")");
    }
    return opened;
  }
  // Asked before the general failure, so that a shipment meant for another customer is told apart
  // from one that cannot be decrypted for other reasons.
  if (gpg_err_code(failure) == GPG_ERR_NO_SECKEY) {
    return error_of(request.file_name + " is encrypted to " + recipients_text(opened.recipients) +
                    ", not to the key of --key (" + customer->fingerprint +
                    "): it is another customer's");
  }
  if (failure != 0) {
    return error_of(request.file_name + ": cannot decrypt the devices: " + gpg_error_text(failure));
  }
  // The result is now that of the inner message: the devices must carry a signature by the same
  // signer as the outer one.
  if (result<> checked = check_signature(gpgme_op_verify_result(context), *signer,
                                         request.file_name + "'s devices");
      !checked) {
    return checked.failure();
  }
  // Set only after both signatures have passed, so a caller that sees it true may read the
  // document.
  opened.decrypted = true;
  opened.document = std::move(document);
  return opened;
}
