#!/usr/bin/env bash
# The association library as an installed root holds it: its exported names, and a program in C99 built against
# it with the flags that pkg-config gives for kesta-assoc, and run.
#
#   installed_library.sh BUILD_DIR SOURCE_DIR [COMPILER_FLAG...]
#
# The compiler flags are those the build tree's own objects need (its sanitizers).
source "$(dirname "$0")/../../support/installed_root.sh"

exported=$(nm -D --defined-only "$root/usr/lib/libassoc.so" | awk '{ print $3 }')
missing=0
for name in appcdl apgcdl appcdrl apgcdrl appcil apgcil appdc apgdc apgmem apfmem ai_event_ato ai_event_ota \
    ag_gcb ag_ecbpt ag_msg ag_catmsg ag_erm ag_exception SapTable; do
    if ! grep -qx "$name" <<<"$exported"; then
        echo "libassoc.so does not export $name"
        missing=1
    fi
done
((missing == 0))

export PKG_CONFIG_PATH=$root/usr/lib/pkgconfig
# shellcheck disable=SC2046  # pkg-config gives several words
cc -std=c99 -pedantic -Wall -Werror "$@" $(pkg-config --cflags kesta-assoc) -o "$root/coding_program" \
    "$source/coding_program.c" $(pkg-config --libs kesta-assoc)
"$root/coding_program"
