# Compiler settings and the outside libraries, the same for every target.

option(KESTA_TESTS "Build the tests" OFF)
option(KESTA_SANITIZE "Build with the address and undefined-behaviour sanitizers" OFF)
option(KESTA_FUZZ "Link the fuzz targets with libFuzzer (Clang only)" OFF)

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_C_STANDARD 99)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)

# Most code ends up in shared objects, and a module must leave nothing behind when it is unloaded.
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_C_VISIBILITY_PRESET hidden)
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)
add_compile_options($<$<COMPILE_LANG_AND_ID:CXX,GNU>:-fno-gnu-unique>)

# Tables name only the fields that matter, with designated initialisers; the rest are zero on purpose.
add_compile_options(-Wall -Wextra -Wimplicit-fallthrough -Wno-missing-field-initializers -Werror)
# Optimising GCC 12 raises these falsely inside the standard library's strings, vectors and optionals.
add_compile_options("$<$<COMPILE_LANG_AND_ID:CXX,GNU>:-Wno-restrict;-Wno-maybe-uninitialized;-Wno-array-bounds>"
                    "$<$<COMPILE_LANG_AND_ID:CXX,GNU>:-Wno-stringop-overflow;-Wno-stringop-overread>")

if(KESTA_SANITIZE)
    add_compile_definitions(_GLIBCXX_ASSERTIONS)
    add_compile_options(-fsanitize=address,undefined -fno-sanitize=vptr -fno-sanitize-recover=all)
    add_link_options(-fsanitize=address,undefined)
endif()
if(KESTA_FUZZ)
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()

find_program(CCACHE ccache)
if(CCACHE)
    set(CMAKE_C_COMPILER_LAUNCHER ${CCACHE})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE})
endif()
find_program(MOLD mold)
if(MOLD AND KESTA_TESTS)
    # Each segment on pages of its own: mold 1.10 can otherwise start the read-only-after-relocation range of a
    # program whose thread-local data are all zero in the unmapped page before its writable segment, and the loader
    # then refuses the program ("cannot apply additional memory protection after relocation").
    add_link_options(-fuse-ld=mold -Wl,-z,separate-loadable-segments)
endif()

find_package(fmt REQUIRED)
