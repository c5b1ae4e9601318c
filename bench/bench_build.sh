# What a bench runs, built from the sources as they are: sourced by the bench scripts, from the
# source tree's top folder.
#
# bench_build BUILD_DIR TARGET...: builds the targets (up to date when nothing changed), so that
# a bench never times a program older than its sources. An unconfigured build/default is
# configured with `cmake --preset default` first; any other folder must be configured already.
# The build's output goes to BUILD_DIR/bench_build.log, shown when it fails. Exits 2 naming
# what failed. BENCH_JOBS sets the build's parallel jobs (default 6).
bench_build() {
  bench_dir=$1
  shift
  if [ ! -f "$bench_dir/CMakeCache.txt" ]; then
    if [ "$bench_dir" != build/default ]; then
      echo "$0: $bench_dir is not a configured build folder; configure it first" \
        "(cmake --preset default for build/default)" >&2
      exit 2
    fi
    cmake --preset default >/dev/null || { echo "$0: cmake --preset default failed" >&2; exit 2; }
  fi
  if ! cmake --build "$bench_dir" -j"${BENCH_JOBS:-6}" --target "$@" >"$bench_dir/bench_build.log" 2>&1; then
    tail -n 40 "$bench_dir/bench_build.log" >&2
    echo "$0: building $* in $bench_dir failed (the whole output: $bench_dir/bench_build.log)" >&2
    exit 2
  fi
}

# bench_program PATH...: each must be an executable file; otherwise exits 2 naming it (for a
# program given from elsewhere, TOOL=... to time an older build).
bench_program() {
  for bench_file in "$@"; do
    if [ ! -f "$bench_file" ] || [ ! -x "$bench_file" ]; then
      echo "$0: $bench_file is not an executable file" >&2
      exit 2
    fi
  done
}
