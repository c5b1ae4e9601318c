// label's rule that every QR code prints at MIN_MODULE_DOTS a module with its quiet zone
// (qr_fit.h), held before anything is drawn, unless --small-code.
#ifndef TOOL_LABEL_CODE_CHECK_H
#define TOOL_LABEL_CODE_CHECK_H

#include <vector>

#include "label_command.h"
#include "label_sheet.h"

// Checks each output that `options` asks for: the label files (PNG at shape.dpi, SVG at the
// print dpi), the ZPL labels (at shape.dpi) and the sheet in `layout` (at the print dpi). The
// error names the first device with the smallest module, the output and what would fit (a wider
// label, a higher resolution); it is also the error for a --print-dpi that is out of range or
// goes with no vector output. With options.small_code only --print-dpi is checked.
result<> check_code_sizes(const label_options &options, const label_shape &shape,
                          const sheet_layout &layout, const std::vector<label_drawing> &drawings);

#endif
