// Secrets kept out of captured text: what a station's programmer or readback prints is stored in
// the registry's events and shown by its floor view, so an install code, a link key or the
// registry's password that a command echoes must not survive there, whole or in part.
#ifndef TOOL_SECRET_MASK_H
#define TOOL_SECRET_MASK_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The shortest run of a secret's characters that is masked: a run this long of a 32-digit install
// code would leave 96 bits or fewer unknown; shorter runs are too common in other text to mask.
constexpr std::size_t MASKED_RUN = 8;

// Masks in place, with '*', every run of MASKED_RUN or more characters of `text` that stands in
// order, letter case aside, in one of `secrets`; a secret shorter than MASKED_RUN is masked where
// it stands whole. Text kept from a longer stream is masked before it is cut again: the part of a
// secret left at a cut is masked when it is MASKED_RUN characters or more.
void mask_secrets(std::string &text, const std::vector<std::string> &secrets);

// Whether `text` holds a run that mask_secrets would mask.
bool holds_secret(std::string_view text, const std::vector<std::string> &secrets);

#endif
