// SHA-256 of a text, as the registry records a template: 64 lower-case hex digits, as sha256sum
// prints it.
#ifndef TOOL_DIGEST_H
#define TOOL_DIGEST_H

#include <string>
#include <string_view>

std::string sha256_hex(std::string_view bytes);

#endif
