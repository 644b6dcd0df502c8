# Installation in the GNU layout, the pkg-config file, the CMake package
# (VarloH6W2::VarloH6W2DllWinXP) and the Debian package made by CPack.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(VARLO_INSTALL_UDEVRULESDIR "lib/udev/rules.d" CACHE STRING
    "udev rules folder, relative to the prefix")
set(VARLO_INSTALL_PYTHONDIR "lib/python3/dist-packages" CACHE STRING
    "Folder of the Python package varlo, relative to the prefix")
set(VARLO_INSTALL_DOCDIR "${CMAKE_INSTALL_DATAROOTDIR}/doc/varlo-h6w2")
set(VARLO_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/VarloH6W2")

add_library(VarloH6W2::VarloH6W2DllWinXP ALIAS VarloH6W2DllWinXP)
target_include_directories(VarloH6W2DllWinXP INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)

# Installed programs find the library of the same install, wherever its prefix is.
set_target_properties(varlo varlo-boardsim Tervane PROPERTIES
  INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")

install(TARGETS VarloH6W2DllWinXP EXPORT VarloH6W2Targets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS varlo varlo-boardsim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES include/VarloH6W2DllWinXP.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES udev/70-varlo-h6w2.rules DESTINATION ${VARLO_INSTALL_UDEVRULESDIR})

# CMake package.
install(EXPORT VarloH6W2Targets NAMESPACE VarloH6W2:: DESTINATION ${VARLO_INSTALL_CMAKEDIR})
configure_package_config_file(cmake/packaging/VarloH6W2Config.cmake.in
  ${CMAKE_BINARY_DIR}/packaging/VarloH6W2Config.cmake INSTALL_DESTINATION ${VARLO_INSTALL_CMAKEDIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/packaging/VarloH6W2ConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/packaging/VarloH6W2Config.cmake
              ${CMAKE_BINARY_DIR}/packaging/VarloH6W2ConfigVersion.cmake
        DESTINATION ${VARLO_INSTALL_CMAKEDIR})

# pkg-config file, written when installing so that it names the prefix
# actually installed to (cmake --install --prefix, CPack's /usr).
install(CODE "
  set(VARLO_PC_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
  set(VARLO_PC_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
  set(VARLO_PC_VERSION \"${PROJECT_VERSION}\")
  configure_file(\"${CMAKE_SOURCE_DIR}/cmake/packaging/varlo-h6w2.pc.in\"
                 \"${CMAKE_BINARY_DIR}/packaging/varlo-h6w2.pc\" @ONLY)")
install(FILES ${CMAKE_BINARY_DIR}/packaging/varlo-h6w2.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The Python package, with the way from its folder to the library folder.
file(RELATIVE_PATH VARLO_PYTHON_TO_LIBDIR "/prefix/${VARLO_INSTALL_PYTHONDIR}/varlo" "/prefix/${CMAKE_INSTALL_LIBDIR}")
configure_file(cmake/packaging/_install_paths.py.in ${CMAKE_BINARY_DIR}/packaging/_install_paths.py @ONLY)
install(DIRECTORY python/varlo/ DESTINATION ${VARLO_INSTALL_PYTHONDIR}/varlo
        FILES_MATCHING PATTERN "*.py" PATTERN "__pycache__" EXCLUDE)
install(FILES ${CMAKE_BINARY_DIR}/packaging/_install_paths.py DESTINATION ${VARLO_INSTALL_PYTHONDIR}/varlo)

# Documentation and examples.
install(FILES README.md include/VarloH6W2DllWinXP.md DESTINATION ${VARLO_INSTALL_DOCDIR})
install(DIRECTORY docs/ DESTINATION ${VARLO_INSTALL_DOCDIR}/docs PATTERN man EXCLUDE)
install(DIRECTORY examples/steps examples/c examples/python DESTINATION ${VARLO_INSTALL_DOCDIR}/examples
        PATTERN "__pycache__" EXCLUDE)

# Manual pages (their @PROJECT_VERSION@ filled in) and the package's
# changelog, compressed as Debian installs them.
find_program(VARLO_GZIP gzip REQUIRED)
function(varlo_install_compressed source destination)
  get_filename_component(name ${source} NAME)
  set(filled ${CMAKE_BINARY_DIR}/packaging/filled/${name})
  set(compressed ${CMAKE_BINARY_DIR}/packaging/compressed/${name}.gz)
  configure_file(${source} ${filled} @ONLY)
  add_custom_command(OUTPUT ${compressed}
    COMMAND ${CMAKE_COMMAND} -E copy ${filled} ${CMAKE_BINARY_DIR}/packaging/compressed/${name}
    COMMAND ${VARLO_GZIP} -9nf ${CMAKE_BINARY_DIR}/packaging/compressed/${name}
    DEPENDS ${filled} VERBATIM)
  add_custom_target(compress_${name} ALL DEPENDS ${compressed})
  install(FILES ${compressed} DESTINATION ${destination})
endfunction()
set(VARLO_MAN_PAGES docs/man/varlo.1 docs/man/varlo-boardsim.1 docs/man/Tervane.1)
foreach(page IN LISTS VARLO_MAN_PAGES)
  varlo_install_compressed(${CMAKE_SOURCE_DIR}/${page} ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
varlo_install_compressed(${CMAKE_SOURCE_DIR}/cmake/packaging/changelog ${VARLO_INSTALL_DOCDIR})

# Debian packages: cpack -G DEB in a build configured with the prefix /usr.
# Two packages from the install components: varlo-h6w2 ("main": the library,
# the programs, Tervane's command line, Python, udev, docs) needs no Qt;
# varlo-h6w2-tervane-dialog ("dialog": the dialog program that Tervane
# without arguments becomes, its desktop entry and icons) brings Qt 6.
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL main)
if(TARGET tervane-dialog)
  list(APPEND CPACK_COMPONENTS_ALL dialog)
endif()
# varlo-h6w2-viewer ("viewer", viewer/CMakeLists.txt): varlo-view, on Qt 6.
if(TARGET varlo-view)
  list(APPEND CPACK_COMPONENTS_ALL viewer)
  set(CPACK_DEBIAN_VIEWER_PACKAGE_NAME varlo-h6w2-viewer)
  set(CPACK_DEBIAN_VIEWER_PACKAGE_DEPENDS "varlo-h6w2 (= ${PROJECT_VERSION})")
  set(CPACK_DEBIAN_VIEWER_DESCRIPTION "Live viewer of camera sensors on the Varlo H6W2 board
varlo-view lists the boards as they are plugged in and pulled out, loads and
runs test steps, shows the sensor's picture live in any of the board's
sixteen FORMATs, writes snapshots and reads and writes sensor registers.")
endif()
set(CPACK_PACKAGE_NAME varlo-h6w2)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# Each package's description begins with its own summary line.
set(CPACK_DEBIAN_MAIN_DESCRIPTION "Host software of the Varlo H6W2 MIPI camera capture and test board
Camera and test engineers wire a MIPI camera sensor to the board; this
software finds the boards, loads test steps into them, runs them, grabs
pictures, reads and writes sensor registers, and converts test-step scripts
into setting and register files and back.
.
The package holds the device-access library libVarloH6W2DllWinXP (C header,
pkg-config file, CMake package), the varlo command line, the Tervane
split/merge tool, the varlo-boardsim virtual board, the Python package varlo
and the udev rule that lets a logged-in user open a board.
.
Tervane's dialog window is in the package varlo-h6w2-tervane-dialog.")
set(CPACK_DEBIAN_DIALOG_DESCRIPTION "Dialog window of Tervane, the Varlo H6W2 split/merge tool
Tervane without arguments opens this Qt 6 Widgets dialog: the upper half
splits a test-step script into a setting file and a register file, the
lower half merges such a pair back into test-step scripts.
.
The package holds the dialog program, its desktop entry and its icon; the
Tervane command line is in the package varlo-h6w2.")
set(CPACK_PACKAGE_CONTACT "Varlo H6W2 host software developers <varlo-h6w2@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR})
set(CPACK_DEBIAN_MAIN_PACKAGE_NAME varlo-h6w2)
set(CPACK_DEBIAN_MAIN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_MAIN_PACKAGE_DEPENDS "python3 (>= 3.9), udev")
set(CPACK_DEBIAN_MAIN_PACKAGE_RECOMMENDS "python3-numpy, varlo-h6w2-tervane-dialog")
# The library is made known to the loader by dpkg's ldconfig trigger.
set(CPACK_DEBIAN_MAIN_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/cmake/packaging/postinst
    ${CMAKE_SOURCE_DIR}/cmake/packaging/postrm ${CMAKE_SOURCE_DIR}/cmake/packaging/triggers)
# The dialog is started by the Tervane of the same version.
set(CPACK_DEBIAN_DIALOG_PACKAGE_NAME varlo-h6w2-tervane-dialog)
set(CPACK_DEBIAN_DIALOG_PACKAGE_DEPENDS "varlo-h6w2 (= ${PROJECT_VERSION})")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)
