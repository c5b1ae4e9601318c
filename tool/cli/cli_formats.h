// The --format option of generate and batch, its choices and their help read from the formats'
// table.
#ifndef TOOL_CLI_FORMATS_H
#define TOOL_CLI_FORMATS_H

#include <string>
#include <vector>

#include "flash_formats.h"

// "bin", "ihex", "srec": what --format takes.
inline std::vector<std::string> format_names() {
  std::vector<std::string> names;
  names.reserve(IMAGE_FORMATS.size());
  for (const image_format_info &info : IMAGE_FORMATS) {
    names.emplace_back(info.name);
  }
  return names;
}

// "bin (the default), ihex or srec".
inline std::string format_choices() {
  const std::vector<std::string> names = format_names();
  std::string text = names.front() + " (the default)";
  for (std::size_t i = 1; i < names.size(); ++i) {
    text += (i + 1 == names.size() ? " or " : ", ") + names[i];
  }
  return text;
}

#endif
