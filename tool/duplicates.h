// Extended addresses and install codes given to more than one device of a batch.
#ifndef TOOL_DUPLICATES_H
#define TOOL_DUPLICATES_H

#include <string>
#include <vector>

#include "device_rows.h"

// Reports, in row order, each row whose extended address or install code an earlier row already
// has. Rows whose extended address was refused are left out of the address check: their field
// does not hold what the row gave. `code_column` names where install codes came from.
void check_duplicates(const std::vector<device_block> &blocks, const std::vector<bool> &refused,
                      const std::string &name, const std::string &code_column,
                      std::vector<std::string> &messages);

#endif
