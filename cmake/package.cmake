# SPDX-License-Identifier: BSD-3-Clause
# What `cmake --install` puts in place: both libraries, the header, a CMake
# package (find_package(flacdec): flacdec::flacdec, flacdec::flacdec_static)
# and a pkg-config file. The pkg-config file finds its prefix from its own
# place, so an installed tree can be moved.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(FLACDEC_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/flacdec)

install(TARGETS flacdec flacdec_static EXPORT flacdecTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/flacdec.h ${PROJECT_SOURCE_DIR}/include/flacdec_stages.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})

install(EXPORT flacdecTargets NAMESPACE flacdec:: DESTINATION ${FLACDEC_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/flacdecConfig.cmake.in
  ${PROJECT_BINARY_DIR}/flacdecConfig.cmake INSTALL_DESTINATION ${FLACDEC_CMAKE_DIR})
# The soname changes with the major version, and so does compatibility.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/flacdecConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/flacdecConfig.cmake ${PROJECT_BINARY_DIR}/flacdecConfigVersion.cmake
  DESTINATION ${FLACDEC_CMAKE_DIR})

set(FLACDEC_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(FLACDEC_PC_PREFIX ${CMAKE_INSTALL_PREFIX})
else()
  file(RELATIVE_PATH _up ${CMAKE_INSTALL_PREFIX}/${FLACDEC_PC_DIR} ${CMAKE_INSTALL_PREFIX})
  string(REGEX REPLACE "/$" "" _up "${_up}")
  set(FLACDEC_PC_PREFIX "\${pcfiledir}/${_up}")
endif()
set(FLACDEC_PC_LIBDIR ${CMAKE_INSTALL_LIBDIR})
set(FLACDEC_PC_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR})
foreach(_dir FLACDEC_PC_LIBDIR FLACDEC_PC_INCLUDEDIR)
  if(NOT IS_ABSOLUTE "${${_dir}}")
    set(${_dir} "\${prefix}/${${_dir}}")
  endif()
endforeach()
# Only a static link needs the log library named; the shared one records it.
set(FLACDEC_PC_LIBS_PRIVATE "")
if(ANDROID)
  set(FLACDEC_PC_LIBS_PRIVATE "-llog")
elseif(FLACDEC_HAVE_ANDROID_LOG)
  get_filename_component(_logdir ${FLACDEC_ANDROID_LOG_LIB} DIRECTORY)
  set(FLACDEC_PC_LIBS_PRIVATE "-L${_logdir} -Wl,-rpath,${_logdir} -llog")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/flacdec.pc.in ${PROJECT_BINARY_DIR}/flacdec.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/flacdec.pc DESTINATION ${FLACDEC_PC_DIR})
