# The kinds of target a folder can declare. In all of them:
#
#   SOURCES  the files to compile; by default every .cpp and .c file of the folder itself
#   USES     targets whose headers this one, and its users, may include
#   PRIVATE  targets that only its own source files may include
#
# A target sees no headers but its own and those of what it uses, so an include against the layering fails to build.

# The build tree is laid out like an installed /usr, so that programs find libraries and modules alike in both.
set(KESTA_USR ${PROJECT_BINARY_DIR}/usr)
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${KESTA_USR}/lib)
set(CMAKE_INSTALL_RPATH "$ORIGIN/../lib")

# Adds every folder at or below the given ones that has a CMakeLists.txt.
function(kesta_add_folders)
    foreach(top IN LISTS ARGN)
        file(GLOB_RECURSE lists CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${top}/CMakeLists.txt)
        foreach(list IN LISTS lists)
            cmake_path(GET list PARENT_PATH folder)
            file(RELATIVE_PATH path ${PROJECT_SOURCE_DIR} ${folder})
            string(REPLACE "/" "." build_folder ${path})
            add_subdirectory(${folder} ${PROJECT_BINARY_DIR}/targets/${build_folder})
        endforeach()
    endforeach()
endfunction()

# Lets a target include the current folder, and no other, by its path below src/ or tests/.
function(kesta_expose_folder target scope)
    file(RELATIVE_PATH path ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    string(REPLACE "/" "." view ${path})
    string(REGEX REPLACE "^(src|tests)/" "" path ${path})
    set(view ${PROJECT_BINARY_DIR}/include/${view})
    cmake_path(GET path PARENT_PATH parent)
    file(MAKE_DIRECTORY ${view}/${parent})
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${view}/${path} SYMBOLIC)
    target_include_directories(${target} ${scope} ${view} ${PROJECT_SOURCE_DIR}/include)
endfunction()

# Reads the common arguments into ARG_SOURCES, ARG_USES and ARG_PRIVATE.
macro(kesta_parse_arguments flags values)
    cmake_parse_arguments(ARG "${flags}" "${values}" "SOURCES;USES;PRIVATE" ${ARGN})
    if(NOT ARG_SOURCES)
        file(GLOB ARG_SOURCES CONFIGURE_DEPENDS *.cpp *.c)
    endif()
endmacro()

# kesta_library(name [SHARED] ...): a static library, or an installed shared one; headers only if there is no source.
function(kesta_library name)
    kesta_parse_arguments("SHARED" "" ${ARGN})
    if(NOT ARG_SOURCES)
        add_library(${name} INTERFACE)
        kesta_expose_folder(${name} INTERFACE)
        target_link_libraries(${name} INTERFACE ${ARG_USES})
        return()
    endif()
    if(ARG_SHARED)
        add_library(${name} SHARED ${ARG_SOURCES})
        set_target_properties(${name} PROPERTIES SOVERSION ${PROJECT_VERSION_MAJOR} INSTALL_RPATH "$ORIGIN")
        install(TARGETS ${name} LIBRARY DESTINATION lib)
    else()
        add_library(${name} STATIC ${ARG_SOURCES})
    endif()
    kesta_expose_folder(${name} PUBLIC)
    target_link_libraries(${name} PUBLIC ${ARG_USES} PRIVATE ${ARG_PRIVATE})
endfunction()

macro(kesta_executable name)
    add_executable(${name} ${ARG_SOURCES})
    kesta_expose_folder(${name} PRIVATE)
    target_link_libraries(${name} PRIVATE ${ARG_USES} ${ARG_PRIVATE})
endmacro()

# kesta_installed_archive(target...): static libraries that an installed root holds, or that go into one it holds.
# Under link-time optimisation their objects carry machine code beside the optimiser's own form, so that programs
# link them with any compiler and linker, not only with the one that built them.
function(kesta_installed_archive)
    if(CMAKE_INTERPROCEDURAL_OPTIMIZATION AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        foreach(target IN LISTS ARGN)
            target_compile_options(${target} PRIVATE -ffat-lto-objects)
        endforeach()
    endif()
endfunction()

# kesta_program(name [IN sbin] ...): an installed program, by default in usr/bin.
function(kesta_program name)
    kesta_parse_arguments("" "IN" ${ARGN})
    if(NOT ARG_IN)
        set(ARG_IN bin)
    endif()
    kesta_executable(${name})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${KESTA_USR}/${ARG_IN})
    install(TARGETS ${name} RUNTIME DESTINATION ${ARG_IN})
endfunction()

# kesta_module(name [UNINSTALLED] ...): a STREAMS module or driver, a shared object that stackhost loads by name
# from usr/lib/kesta at its first open or push. Its source names its linkage with KESTA_MODULE_EXPORT.
function(kesta_module name)
    kesta_parse_arguments("UNINSTALLED" "" ${ARGN})
    add_library(${name} MODULE ${ARG_SOURCES})
    kesta_expose_folder(${name} PRIVATE)
    target_link_libraries(${name} PRIVATE module_export ${ARG_USES} ${ARG_PRIVATE})
    set_target_properties(${name} PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${KESTA_USR}/lib/kesta
                                             INSTALL_RPATH "$ORIGIN/..")
    if(NOT ARG_UNINSTALLED)
        install(TARGETS ${name} LIBRARY DESTINATION lib/kesta)
    endif()
endfunction()

# kesta_test(name ...): a GoogleTest program, in the build tree's tests/. RUNS names programs and modules it needs.
function(kesta_test name)
    cmake_parse_arguments(TEST "" "" "RUNS;SOURCES;USES;PRIVATE" ${ARGN})
    kesta_parse_arguments("" "" SOURCES ${TEST_SOURCES} USES ${TEST_USES} PRIVATE ${TEST_PRIVATE})
    kesta_executable(${name})
    target_link_libraries(${name} PRIVATE test_support GTest::gtest_main)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
    if(TEST_RUNS)
        add_dependencies(${name} ${TEST_RUNS})
    endif()
    gtest_discover_tests(${name} TEST_PREFIX ${name}: DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         NO_PRETTY_VALUES PROPERTIES TIMEOUT 300)
endfunction()

# kesta_fuzzer(name ...): a target that defines LLVMFuzzerTestOneInput. As a test it replays the folder's corpus/.
add_custom_target(fuzzers)
function(kesta_fuzzer name)
    kesta_parse_arguments("" "" ${ARGN})
    kesta_executable(${name})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/fuzzers)
    add_dependencies(fuzzers ${name})
    if(KESTA_FUZZ)
        target_link_options(${name} PRIVATE -fsanitize=fuzzer)
        file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/corpus ${PROJECT_BINARY_DIR}/seeds.${name} SYMBOLIC)
    else()
        target_link_libraries(${name} PRIVATE fuzz_replay)
        add_test(NAME ${name} COMMAND ${name} ${CMAKE_CURRENT_SOURCE_DIR}/corpus)
    endif()
endfunction()
