#!/usr/bin/env bash
# The name-to-address archive as an installed root holds it: a program in C99 built against
# libnsapresolv_objects.a and the flags that pkg-config gives for kesta-tli alone, run on that root.
#
#   installed_archive.sh BUILD_DIR SOURCE_DIR [COMPILER_FLAG...]
#
# The compiler flags are those the build tree's own objects need (its sanitizers). $CC names the compiler (cc), so
# that a program built by another compiler than the build tree's can be shown to link the archives.
source "$(dirname "$0")/../../support/installed_root.sh"
echo "49000102000000000101 node1" >>"$root/etc/net/cltsdev/hosts"

export PKG_CONFIG_PATH=$root/usr/lib/pkgconfig
# shellcheck disable=SC2046  # pkg-config gives several words
"${CC:-cc}" -std=c99 -pedantic -Wall -Werror "$@" $(pkg-config --cflags kesta-tli) -o "$root/archive_program" \
    "$source/archive_program.c" -L"$root/usr/lib" -lnsapresolv_objects $(pkg-config --libs kesta-tli)
KESTA_ROOT=$root "$root/archive_program"
