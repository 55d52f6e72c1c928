# What an installed root holds besides the targets: `DESTDIR=$root cmake --install build/release`.

install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/kesta DESTINATION include)

# kesta_install_configuration(destination file...): installs files, but never over ones that are already there.
function(kesta_install_configuration destination)
    foreach(file IN LISTS ARGN)
        cmake_path(GET file FILENAME name)
        install(CODE "if(NOT EXISTS \"\$ENV{DESTDIR}${destination}/${name}\")
                          file(INSTALL \"${file}\" DESTINATION \"${destination}\")
                      endif()")
    endforeach()
endfunction()

# etc/ is laid out as it is installed. The init script is a program, and is replaced; the rest is configuration.
file(GLOB_RECURSE shipped CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/etc/*)
foreach(file IN LISTS shipped)
    cmake_path(GET file PARENT_PATH folder)
    if(folder STREQUAL "etc/init.d")
        install(PROGRAMS ${file} DESTINATION /${folder})
    else()
        kesta_install_configuration(/${folder} ${PROJECT_SOURCE_DIR}/${file})
    endif()
endforeach()

# The directories that programs write to. Those a system already has keep their modes.
foreach(folder /tmp /usr/tmp /var/log /var/run /var/DARIvave/stackplumb /etc/DARIvave/stackplumb)
    install(CODE "file(MAKE_DIRECTORY \"\$ENV{DESTDIR}${folder}\")")
endforeach()

# kesta_pkg_config(name description libraries): installs kesta-<name>.pc, which stays right when the root is moved.
function(kesta_pkg_config name description libraries)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/library.pc.in kesta-${name}.pc @ONLY)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/kesta-${name}.pc DESTINATION lib/pkgconfig)
endfunction()
