// label --manifest: the labels of the devices a batch's manifest lists.
#ifndef TOOL_LABEL_MANIFEST_H
#define TOOL_LABEL_MANIFEST_H

#include <string>
#include <vector>

#include "label_command.h"

// The devices of a manifest as labels: address, install code and CRC, label string, the values
// of the x_ columns and the caption (see manifest_source), with messages as parse_manifest gives
// them and for a block file that gives no model id. The error says why the manifest cannot be
// read; a manifest read with refusals is no error (see `messages`).
result<> labels_from_manifest(const std::string &path, std::vector<label_record> &records,
                              std::vector<std::string> &messages, const std::string &caption = {});

// With a caption: "model_id" (read from each row's block file, beside the manifest) or an x_
// column, whose values are then the caption and not an extra line.
label_source manifest_source(const std::string &path, const std::string &caption = {});

#endif
