// libsrecord's Motorola S-record reader and writer.
#ifndef SRECORD_MOTOROLA_H
#define SRECORD_MOTOROLA_H

#include <string>

#include <srecord/input/file.h>
#include <srecord/output.h>

// The Debian package of libsrecord installs no header for its Motorola S-record classes,
// though the library holds and exports them. Their factory functions, as the library
// defines them:
namespace srecord {
class input_file_motorola {
 public:
  static input_file::pointer create(const std::string &file_name);
};
class output_file_motorola {
 public:
  static output::pointer create(const std::string &file_name);
};
}  // namespace srecord

#endif
