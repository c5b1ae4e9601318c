#!/bin/sh
# Prints, for help2man, a SUBCOMMANDS section built from the tool's own help: the help text of
# every subcommand the tool lists (nested ones too), with its usage, positionals and options.
# A subcommand added to the tool is in the man page at the next build.
# Usage: man/subcommands_h2m.sh TOOL
set -eu
tool="$1"
tool_help=$(mktemp)
trap 'rm -f "$tool_help"' EXIT

# The names in the "Subcommands:" section of a CLI11 help text on standard input.
subcommand_names() {
  awk '/^[^ ].*:$/ { listed = ($0 == "Subcommands:"); next }
       listed && /^  [^ ]/ { print $1 }'
}

# The tool's own help: a line of text that a subcommand's help shares with it (a footer) is
# already on the page.
"$tool" --help >"$tool_help"

# One subcommand's help as roff: its name as a subsection, the text as paragraphs, each entry
# of a section (name, then its description after two or more spaces) as a tagged paragraph.
# The help option every subcommand has is left out, and a heading with nothing else under it.
render() {
  printf '.SS "%s"\n' "$*"
  "$tool" "$@" --help | awk -v tool_help="$tool_help" '
    BEGIN { while ((getline line < tool_help) > 0) shared[line] = 1 }
    function roff(text) {
      gsub(/\\/, "\\e", text)
      gsub(/-/, "\\-", text)
      sub(/^[.\047]/, "\\\\\\&&", text)
      return text
    }
    /^$/ { next }
    /^Usage: / { print ".PP"; print roff($0); next }
    /^[^ ].*:$/ { heading = roff($0); next }
    /^  [^ ]/ {
      line = substr($0, 3)
      split_at = match(line, /   */)
      name = split_at ? substr(line, 1, split_at - 1) : line
      text = split_at ? substr(line, split_at + RLENGTH) : ""
      skipping = (name == "-h,--help")
      if (skipping) next
      if (heading != "") { print ".PP"; print heading; heading = "" }
      print ".TP"
      print "\\fB" roff(name) "\\fR"
      if (text != "") print roff(text)
      next
    }
    /^   / { if (!skipping) { sub(/^ +/, ""); print roff($0) } next }
    { skipping = 0; if (!($0 in shared)) print roff($0) }'
  for name in $("$tool" "$@" --help | subcommand_names); do
    render "$@" "$name"
  done
}

printf '%s\n' "[SUBCOMMANDS]" \
  'Each subcommand prints its own help (\fBproduction_config_tool\fR \fISUBCOMMAND\fR \fB\-\-help\fR):'
for name in $("$tool" --help | subcommand_names); do
  render "$name"
done
