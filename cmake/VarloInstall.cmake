# Installation in the GNU layout, the pkg-config file, the CMake package
# (VarloH6W2::VarloH6W2DllWinXP) and the Debian package made by CPack.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(VARLO_INSTALL_UDEVRULESDIR "lib/udev/rules.d" CACHE STRING
    "udev rules folder, relative to the prefix")
set(VARLO_INSTALL_PYTHONDIR "lib/python3/dist-packages" CACHE STRING
    "Folder of the Python package varlo, relative to the prefix")
# Each package's own documentation folder, by install component.
set(VARLO_INSTALL_DOCDIR "${CMAKE_INSTALL_DATAROOTDIR}/doc/varlo-h6w2-tools")
set(VARLO_PACKAGE_OF_library libvarloh6w2dllwinxp1)
set(VARLO_PACKAGE_OF_dev libvarloh6w2dllwinxp-dev)
set(VARLO_PACKAGE_OF_tools varlo-h6w2-tools)
set(VARLO_PACKAGE_OF_python python3-varlo)
set(VARLO_PACKAGE_OF_dialog varlo-h6w2-tervane-dialog)
set(VARLO_PACKAGE_OF_gstreamer gstreamer1.0-varlo)
set(VARLO_PACKAGE_OF_viewer varlo-h6w2-viewer)
set(VARLO_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/VarloH6W2")

add_library(VarloH6W2::VarloH6W2DllWinXP ALIAS VarloH6W2DllWinXP)
target_include_directories(VarloH6W2DllWinXP INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)

# Installed programs find the library of the same install, wherever its prefix
# is. Tervane links none of it, and so has no run path.
set_target_properties(varlo varlo-boardsim PROPERTIES
  INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")

install(TARGETS VarloH6W2DllWinXP EXPORT VarloH6W2Targets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library NAMELINK_COMPONENT dev
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS varlo varlo-boardsim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES include/VarloH6W2DllWinXP.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
install(FILES udev/70-varlo-h6w2.rules DESTINATION ${VARLO_INSTALL_UDEVRULESDIR} COMPONENT library)

# CMake package.
install(EXPORT VarloH6W2Targets NAMESPACE VarloH6W2:: DESTINATION ${VARLO_INSTALL_CMAKEDIR} COMPONENT dev)
configure_package_config_file(cmake/packaging/VarloH6W2Config.cmake.in
  ${CMAKE_BINARY_DIR}/packaging/VarloH6W2Config.cmake INSTALL_DESTINATION ${VARLO_INSTALL_CMAKEDIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/packaging/VarloH6W2ConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/packaging/VarloH6W2Config.cmake
              ${CMAKE_BINARY_DIR}/packaging/VarloH6W2ConfigVersion.cmake
        DESTINATION ${VARLO_INSTALL_CMAKEDIR} COMPONENT dev)

# pkg-config file, written when installing so that it names the prefix
# actually installed to (cmake --install --prefix, CPack's /usr).
install(CODE "
  set(VARLO_PC_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
  set(VARLO_PC_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
  set(VARLO_PC_VERSION \"${PROJECT_VERSION}\")
  configure_file(\"${CMAKE_SOURCE_DIR}/cmake/packaging/varlo-h6w2.pc.in\"
                 \"${CMAKE_BINARY_DIR}/packaging/varlo-h6w2.pc\" @ONLY)" COMPONENT dev)
install(FILES ${CMAKE_BINARY_DIR}/packaging/varlo-h6w2.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

# The Python package, with the way from its folder to the library folder.
file(RELATIVE_PATH VARLO_PYTHON_TO_LIBDIR "/prefix/${VARLO_INSTALL_PYTHONDIR}/varlo" "/prefix/${CMAKE_INSTALL_LIBDIR}")
configure_file(cmake/packaging/_install_paths.py.in ${CMAKE_BINARY_DIR}/packaging/_install_paths.py @ONLY)
install(DIRECTORY python/varlo/ DESTINATION ${VARLO_INSTALL_PYTHONDIR}/varlo COMPONENT python
        FILES_MATCHING PATTERN "*.py" PATTERN "__pycache__" EXCLUDE)
install(FILES ${CMAKE_BINARY_DIR}/packaging/_install_paths.py DESTINATION ${VARLO_INSTALL_PYTHONDIR}/varlo
        COMPONENT python)

# Documentation and examples: the programs' in the tools package, the C
# interface's and its example with the development files, the Python example
# with the Python package.
install(FILES README.md DESTINATION ${VARLO_INSTALL_DOCDIR})
install(DIRECTORY docs/ DESTINATION ${VARLO_INSTALL_DOCDIR}/docs PATTERN man EXCLUDE)
install(DIRECTORY examples/steps examples/station DESTINATION ${VARLO_INSTALL_DOCDIR}/examples)
install(FILES include/VarloH6W2DllWinXP.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${VARLO_PACKAGE_OF_dev}
        COMPONENT dev)
install(DIRECTORY examples/c DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${VARLO_PACKAGE_OF_dev}/examples
        COMPONENT dev)
install(DIRECTORY examples/python DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${VARLO_PACKAGE_OF_python}/examples
        COMPONENT python PATTERN "__pycache__" EXCLUDE)

# Manual pages (their @PROJECT_VERSION@ filled in) and the packages'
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
  install(FILES ${compressed} DESTINATION ${destination} ${ARGN})
endfunction()
set(VARLO_MAN_PAGES docs/man/varlo.1 docs/man/varlo-boardsim.1 docs/man/Tervane.1)
foreach(page IN LISTS VARLO_MAN_PAGES)
  varlo_install_compressed(${CMAKE_SOURCE_DIR}/${page} ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
# Every package carries the changelog (changelog.Debian.gz: the packages are
# not native, their versions have a Debian revision) and the copyright file in
# its own folder; both name the contact (VARLO_CONTACT).
varlo_install_compressed(${CMAKE_SOURCE_DIR}/cmake/packaging/changelog.Debian ${VARLO_INSTALL_DOCDIR})
configure_file(cmake/packaging/copyright ${CMAKE_BINARY_DIR}/packaging/copyright @ONLY)
set(VARLO_DOC_COMPONENTS library dev python dialog)
if(TARGET gstvarlo)
  list(APPEND VARLO_DOC_COMPONENTS gstreamer)
endif()
if(TARGET varlo-view)
  list(APPEND VARLO_DOC_COMPONENTS viewer)
endif()
foreach(component IN LISTS VARLO_DOC_COMPONENTS)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/compressed/changelog.Debian.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${VARLO_PACKAGE_OF_${component}} COMPONENT ${component})
endforeach()
foreach(component IN LISTS VARLO_DOC_COMPONENTS ITEMS tools)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/copyright
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${VARLO_PACKAGE_OF_${component}} COMPONENT ${component})
endforeach()

# Debian packages: cpack -G DEB in a build configured with the prefix /usr.
# One package per install component, in Debian's shape:
#   library  libvarloh6w2dllwinxp1      the shared library and the udev rule
#   dev      libvarloh6w2dllwinxp-dev   header, link, pkg-config file, CMake package
#   tools    varlo-h6w2-tools           varlo, varlo-boardsim, Tervane, manuals, docs
#   dialog   varlo-h6w2-tervane-dialog  Tervane's dialog: the only one that needs Qt
#   python   python3-varlo              the Python package varlo
#   gstreamer gstreamer1.0-varlo        the GStreamer plugin with varlosrc
#   viewer   varlo-h6w2-viewer          the live viewer varlo-view (Qt 6)
# Revision 2 follows the single varlo-h6w2 1.0.0.3 package, whose files the
# split packages take over (Replaces and Breaks).
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL library dev tools python)
if(TARGET tervane-dialog)
  list(APPEND CPACK_COMPONENTS_ALL dialog)
endif()
# gstreamer1.0-varlo ("gstreamer": the GStreamer plugin with varlosrc, gst/).
if(TARGET gstvarlo)
  list(APPEND CPACK_COMPONENTS_ALL gstreamer)
endif()
# varlo-h6w2-viewer ("viewer", viewer/CMakeLists.txt): varlo-view, on Qt 6.
if(TARGET varlo-view)
  list(APPEND CPACK_COMPONENTS_ALL viewer)
  set(CPACK_DEBIAN_VIEWER_PACKAGE_NAME varlo-h6w2-viewer)
  set(CPACK_DEBIAN_VIEWER_DESCRIPTION "Live viewer of camera sensors on the Varlo H6W2 board
varlo-view lists the boards as they are plugged in and pulled out, loads and
runs test steps, shows the sensor's picture live in any of the board's
sixteen FORMATs, writes snapshots and reads and writes sensor registers.")
endif()
set(CPACK_PACKAGE_NAME varlo-h6w2)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE 2)
set(VARLO_DEB_VERSION "${PROJECT_VERSION}-2")
set(VARLO_DEB_TAKES_OVER "varlo-h6w2 (<< ${VARLO_DEB_VERSION})")
set(VARLO_DEB_SUMMARY "Camera and test engineers wire a MIPI camera sensor to the Varlo H6W2 board;
its host software finds the boards, loads test steps into them, runs them,
grabs pictures, reads and writes sensor registers, and converts test-step
scripts into setting and register files and back.")
# Each package's description begins with its own summary line.
set(CPACK_DEBIAN_LIBRARY_DESCRIPTION "Varlo H6W2 MIPI camera capture and test board - device-access library
${VARLO_DEB_SUMMARY}
.
This package holds the shared library libVarloH6W2DllWinXP and the udev
rule that lets a logged-in user open a board.")
set(CPACK_DEBIAN_DEV_DESCRIPTION "Varlo H6W2 MIPI camera capture and test board - development files
${VARLO_DEB_SUMMARY}
.
This package holds the C header, the pkg-config file, the CMake package
VarloH6W2 and the reference of the flat C interface, with a C example.")
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "Varlo H6W2 MIPI camera capture and test board - command-line tools
${VARLO_DEB_SUMMARY}
.
This package holds the varlo command line, the Tervane split/merge tool,
the varlo-boardsim virtual board, their manuals and the guides. Tervane's
dialog window is in the package varlo-h6w2-tervane-dialog.")
set(CPACK_DEBIAN_DIALOG_DESCRIPTION "Dialog window of Tervane, the Varlo H6W2 split/merge tool
Tervane without arguments opens this Qt 6 Widgets dialog: the upper half
splits a test-step script into a setting file and a register file, the
lower half merges such a pair back into test-step scripts.
.
The package holds the dialog program, its desktop entry and its icon; the
Tervane command line is in the package varlo-h6w2-tools.")
set(CPACK_DEBIAN_PYTHON_DESCRIPTION "Varlo H6W2 MIPI camera capture and test board - Python 3 package
${VARLO_DEB_SUMMARY}
.
This package holds the Python package varlo on the device-access library,
with an example.")
set(CPACK_PACKAGE_CONTACT "${VARLO_CONTACT}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR})
set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME libvarloh6w2dllwinxp1)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_RECOMMENDS "udev")
# The library is made known to the loader by dpkg's ldconfig trigger. Its
# shlibs file gives programs built against it (dpkg-shlibdeps) a dependency
# on this version or later; CPack writes one only for all packages at once.
configure_file(cmake/packaging/shlibs.in ${CMAKE_BINARY_DIR}/packaging/shlibs @ONLY)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/cmake/packaging/postinst
    ${CMAKE_SOURCE_DIR}/cmake/packaging/postrm ${CMAKE_SOURCE_DIR}/cmake/packaging/triggers
    ${CMAKE_BINARY_DIR}/packaging/shlibs)
set(CPACK_DEBIAN_DEV_PACKAGE_NAME libvarloh6w2dllwinxp-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libvarloh6w2dllwinxp1 (= ${VARLO_DEB_VERSION})")
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME varlo-h6w2-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "libvarloh6w2dllwinxp1 (= ${VARLO_DEB_VERSION})")
set(CPACK_DEBIAN_TOOLS_PACKAGE_RECOMMENDS "varlo-h6w2-tervane-dialog")
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-varlo)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3 (>= 3.9), libvarloh6w2dllwinxp1 (= ${VARLO_DEB_VERSION})")
set(CPACK_DEBIAN_PYTHON_PACKAGE_RECOMMENDS "python3-numpy")
# The dialog is started by the Tervane of the same version.
set(CPACK_DEBIAN_DIALOG_PACKAGE_NAME varlo-h6w2-tervane-dialog)
set(CPACK_DEBIAN_DIALOG_PACKAGE_DEPENDS "varlo-h6w2-tools (= ${VARLO_DEB_VERSION})")
# The GStreamer plugin, in the system's GStreamer plugin folder.
set(CPACK_DEBIAN_GSTREAMER_PACKAGE_NAME gstreamer1.0-varlo)
set(CPACK_DEBIAN_GSTREAMER_PACKAGE_SECTION video)
set(CPACK_DEBIAN_GSTREAMER_PACKAGE_DEPENDS "libvarloh6w2dllwinxp1 (= ${VARLO_DEB_VERSION})")
# The elements of the pipelines docs/gstreamer.md shows: videoconvert and
# appsink (base), autovideosink, pngenc and multifilesink (good), bayer2rgb
# (bad); tests/gst/doc_pipelines_test.py checks this list against them.
set(CPACK_DEBIAN_GSTREAMER_PACKAGE_RECOMMENDS
    "gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, gstreamer1.0-plugins-bad")
set(CPACK_DEBIAN_VIEWER_PACKAGE_DEPENDS "libvarloh6w2dllwinxp1 (= ${VARLO_DEB_VERSION})")
set(CPACK_DEBIAN_GSTREAMER_DESCRIPTION "GStreamer source element of the Varlo H6W2 capture board
The element varlosrc streams the pictures of a board into GStreamer
pipelines: it loads a step directory into the board, runs a stream step and
grabs its pictures as Bayer, RGB16 or YUV video.")
foreach(component LIBRARY DEV TOOLS PYTHON DIALOG)
  set(CPACK_DEBIAN_${component}_PACKAGE_REPLACES "${VARLO_DEB_TAKES_OVER}")
  set(CPACK_DEBIAN_${component}_PACKAGE_BREAKS "${VARLO_DEB_TAKES_OVER}")
endforeach()
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)
