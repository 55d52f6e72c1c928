# Sourced by the tests of an installed root, with their arguments BUILD_DIR SOURCE_DIR [COMPILER_FLAG...]: sets
# $build and $source, leaves the compiler flags (those the build tree's own objects need, its sanitizers) in "$@",
# and installs the build tree into a fresh root, $root, which goes when the test ends.
set -euo pipefail
build=$1 source=$2
shift 2

root=$(mktemp -d "$build/installed.XXXXXX")
trap 'rm -rf "$root"' EXIT
DESTDIR=$root cmake --install "$build" >/dev/null
