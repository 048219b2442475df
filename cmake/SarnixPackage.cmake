# Installation of the two libraries, the header and the documentation, with a CMake package
# (find_package(Sarnix CONFIG)) and pkg-config files (sarnix, sarnixd). Every path written into
# the installed files is relative to the file itself, so the installed tree can be moved or
# unpacked anywhere.
include(CMakePackageConfigHelpers)

set(SX_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Sarnix)

install(TARGETS Sarnix Sarnixd EXPORT SarnixTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES include/sarnix.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT SarnixTargets NAMESPACE Sarnix:: DESTINATION ${SX_CMAKE_PACKAGE_DIR})

configure_package_config_file(cmake/SarnixConfig.cmake.in ${PROJECT_BINARY_DIR}/SarnixConfig.cmake
  INSTALL_DESTINATION ${SX_CMAKE_PACKAGE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/SarnixConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/SarnixConfig.cmake ${PROJECT_BINARY_DIR}/SarnixConfigVersion.cmake
  DESTINATION ${SX_CMAKE_PACKAGE_DIR})

# pkg-config resolves ${pcfiledir} to the directory of the .pc file; a directory given as an
# absolute path stays absolute.
set(SX_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE ${SX_PC_DIR})
  set(SX_PC_PREFIX ${CMAKE_INSTALL_PREFIX})
else()
  file(RELATIVE_PATH sx_up /${SX_PC_DIR} /)
  string(REGEX REPLACE "/$" "" sx_up "${sx_up}")
  set(SX_PC_PREFIX "\${pcfiledir}/${sx_up}")
endif()
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE ${CMAKE_INSTALL_${dir}})
    set(SX_PC_${dir} ${CMAKE_INSTALL_${dir}})
  else()
    set(SX_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
foreach(lib Sarnix Sarnixd)
  set(SX_PC_LIBRARY ${lib})
  string(TOLOWER ${lib} SX_PC_NAME)
  if(lib STREQUAL Sarnix)
    set(SX_PC_DESCRIPTION "Triangle meshes to geometry images")
  else()
    set(SX_PC_DESCRIPTION "Triangle meshes to geometry images (debug library: assertions and diagnostics)")
  endif()
  configure_file(cmake/sarnix.pc.in ${PROJECT_BINARY_DIR}/${SX_PC_NAME}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${SX_PC_NAME}.pc DESTINATION ${SX_PC_DIR})
endforeach()

install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES docs/demo-layout.png DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)

# cmake --build build --target package: a relocatable archive of the installed tree.
set(CPACK_GENERATOR TGZ)
set(CPACK_PACKAGE_NAME Sarnix)
set(CPACK_PACKAGE_VENDOR Sarnix)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Triangle meshes to geometry images")
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_SOURCE_GENERATOR "")
include(CPack)
