#!/bin/bash
# Loads the tool's bash completion as bash-completion does and completes command lines the way
# bash does at a TAB (COMP_WORDS, COMP_CWORD, COMP_LINE, COMP_POINT), with the built tool on
# PATH, in a folder of a few files and folders.
# Usage: tests/completion_test.sh COMPLETION_FILE TOOL_DIR
set -u
completion_file=$(realpath "$1")
PATH="$(realpath "$2"):$PATH"

source /usr/share/bash-completion/bash_completion || exit 1
source "$completion_file" || exit 1
function=$(complete -p production_config_tool | sed -n 's/.*-F \([^ ]*\) .*/\1/p')
if [[ -z $function ]]; then
  echo "the completion file registers no function for production_config_tool" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
touch sensor.bin settings.txt other.txt decode.txt
mkdir out sub

# Completes the words after the program name; the last is the one under the cursor. An "=" is
# a word of its own, as bash splits at it; the line joins it without spaces.
complete_words() {
  COMP_WORDS=(production_config_tool "$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE="${COMP_WORDS[*]}"
  COMP_LINE=${COMP_LINE// = /=}
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  "$function" production_config_tool "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd ' '
}

# The subcommands, as the tool's help lists them.
all_subcommands=$(production_config_tool --help |
  sed -n '/^Subcommands:$/,/^$/s/^  \([^ ]*\).*/\1/p' | sort | paste -sd ' ')

failures=0
# check DESCRIPTION EXPECTED WORD...
check() {
  local description=$1 expected=$2
  shift 2
  local got
  got=$(complete_words "$@")
  if [[ $got != "$expected" ]]; then
    echo "FAIL: $description: production_config_tool $*<TAB> gave [$got], expected [$expected]" >&2
    failures=$((failures + 1))
  fi
}

check "a subcommand from its first letters" "decode" de
check "every subcommand the help lists" "$all_subcommands" ""
check "no subcommand for letters that start none" "" zz
check "a subcommand's option from its first letters" "--against" verify --ag
check "a subcommand's options" "--address --against --help --json --manifest --offset --scan" verify --
check "the top level's options" "--help --version" --
check "an option of a subcommand without positionals" "--template" batch --te
check "file names for a subcommand's files" "sensor.bin settings.txt sub" decode s
check "file names after a flag" "sensor.bin settings.txt sub" decode --json s
check "file names for an option's value" "sensor.bin settings.txt sub" verify --against s
check "file names for an option's value after =" "sensor.bin settings.txt sub" verify --against = s
check "nothing for a flag given a value" "" decode --json = s
check "only folders for a folder option" "out" batch --out-dir o
check "files after an option's value" "decode.txt" verify --against settings.txt dec
check "a subcommand of a subcommand" "add-range" registry ad
check "the options of a subcommand's subcommand" "--reason --registry" registry void --re
check "file names for a subcommand's subcommand's option" "sensor.bin settings.txt sub" registry find --registry s
check "the values of an option with a fixed set" "bin ihex srec" generate --format ""
check "a value of an option with a fixed set from its first letters" "srec" issue --format s
check "a page size" "a4" label --page a
check "the line lengths" "16 32" issue --line-bytes ""
check "a state to export" "void" registry export --state v
check "the subcommands of registry from their first letters" "files find" registry fi
check "the options of registry files" "--batch" registry files --ba
check "only folders for the folder of registry files" "out" registry files --out-dir o
check "the formats of registry files" "bin ihex srec" registry files --format ""
check "a subcommand for a SUBCOMMAND positional" "decode" help de
check "every subcommand for a SUBCOMMAND positional" "$all_subcommands" help ""
check "the values an option lists" "png svg zpl" label --format ""
check "a listed value from its first letters" "letter" label --page l
check "a listed number" "600" label --dpi 6
check "a listed value after =" "png" label --format = p

if [[ $all_subcommands != *decode* || $all_subcommands != *verify* || $all_subcommands != *batch* ]]; then
  echo "FAIL: the tool's help lists the subcommands [$all_subcommands]" >&2
  failures=$((failures + 1))
fi
[[ $failures -eq 0 ]] || exit 1
echo "completion: every case completes as expected"
