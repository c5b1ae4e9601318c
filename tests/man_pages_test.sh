#!/bin/sh
# Checks the built man pages: man and groff report no warning, lexgrog finds their NAME line,
# each .1.gz is the page compressed with no name and no time stamp in it, the generator's page
# names every device type its help lists, and the tool's page holds every subcommand its help
# lists with every option that subcommand's help lists, and the sections the help lacks.
# Usage: tests/man_pages_test.sh MAN_DIR GENERATOR TOOL
set -u
man_dir="$1"
generator="$2"
tool="$3"
LC_ALL=C.UTF-8
MANWIDTH=80
export LC_ALL MANWIDTH

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# The first words of the entries of a CLI11 help section (SECTION:) on standard input.
entries() {
  sed -n "/^$1:\$/,/^\$/s/^  \\([^ ]*\\).*/\\1/p"
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for program in production_config_generator production_config_tool; do
  page="$man_dir/$program.1"
  man --warnings -l "$page" >"$work/$program.txt" 2>"$work/warnings" || fail "man could not format $page"
  [ -s "$work/warnings" ] && fail "man --warnings on $page: $(cat "$work/warnings")"
  lexgrog "$page" | grep -q "\"$program - " || fail "lexgrog finds no NAME line for $program in $page"
  gzip -dc "$page.gz" | cmp -s - "$page" || fail "$page.gz does not hold $page"
  # gzip header: byte 3 holds the flags (8: a file name follows), bytes 4-7 the time.
  header=$(od -A n -t x1 -N 8 "$page.gz" | tr -d ' \n')
  case "$header" in
    1f8b08[01]?00000000) ;;
    *) fail "$page.gz has a name or a time in its header: $header" ;;
  esac
  for section in "EXIT STATUS" FILES EXAMPLES "SEE ALSO"; do
    grep -q "^$section\$" "$work/$program.txt" || fail "$program(1) has no $section section"
  done
done

grep -q '^INPUT FORMAT$' "$work/production_config_generator.txt" ||
  fail "production_config_generator(1) has no INPUT FORMAT section"
types=$("$generator" --help | sed -n 's/^\t//p')
[ -n "$types" ] || fail "production_config_generator --help lists no device type"
for type in $types; do
  grep -qw "$type" "$work/production_config_generator.txt" ||
    fail "production_config_generator(1) does not name the device type $type"
done

# check_subcommands [SUBCOMMAND...]: each subcommand listed in the help of the tool or of the
# subcommand path given, and those under it, has a subsection that names each of its options.
check_subcommands() {
  for subcommand in $("$tool" "$@" --help | entries Subcommands); do
    grep -q "^\\.SS \"${*:+$* }$subcommand\"\$" "$man_dir/production_config_tool.1" ||
      fail "production_config_tool(1) has no subsection for the subcommand ${*:+$* }$subcommand"
    for option in $("$tool" "$@" "$subcommand" --help | entries Options | tr ',' ' '); do
      grep -q -- "$option" "$work/production_config_tool.txt" ||
        fail "production_config_tool(1) does not name ${*:+$* }$subcommand's option $option"
    done
    check_subcommands "$@" "$subcommand"
  done
}
[ -n "$("$tool" --help | entries Subcommands)" ] ||
  fail "production_config_tool --help lists no subcommand"
check_subcommands

[ "$failures" -eq 0 ] || exit 1
echo "man pages: no warning, every device type, subcommand and option named"
