# The Windows zip (CPack): one folder with the header, the .def file, docs
# and examples, and per architecture the DLL, its MinGW import library,
# varlo.exe, varlo-boardsim.exe and Tervane.exe:
#
#   VarloH6W2-1.0.0.3-windows/
#     README.txt  include/  lib/VarloH6W2DllWinXP.def  docs/  examples/
#     x86/bin/ x86/lib/     (from the i686 tree, VARLO_WINDOWS_I686_TREE)
#     x64/bin/ x64/lib/     (from the x86_64 tree)
#
# Made in the x86_64 tree after both trees are built:
#   cmake -S . -B build-win-x86_64 ... -DVARLO_WINDOWS_I686_TREE=$PWD/build-win-i686
#   (cd build-win-x86_64 && cpack)
# Without VARLO_WINDOWS_I686_TREE the zip holds this tree's architecture only.
#
# Two install components: "binaries" (installed once per architecture, into
# its folder) and "common" (once, at the top).
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(VARLO_WINDOWS_ARCH x64)
else()
  set(VARLO_WINDOWS_ARCH x86)
endif()
set(VARLO_WINDOWS_I686_TREE "" CACHE PATH "The i686 build tree whose binaries the zip also holds (x86 folder)")

install(TARGETS VarloH6W2DllWinXP RUNTIME DESTINATION bin COMPONENT binaries ARCHIVE DESTINATION lib COMPONENT binaries)
install(TARGETS varlo varlo-boardsim RUNTIME DESTINATION bin COMPONENT binaries)

install(FILES cmake/windows/README.txt DESTINATION . COMPONENT common)
install(FILES include/VarloH6W2DllWinXP.h DESTINATION include COMPONENT common)
install(FILES include/VarloH6W2DllWinXP.def DESTINATION lib COMPONENT common)
# The guides that hold on Windows (the viewer, GStreamer and the fuzzing
# are Linux's).
install(FILES include/VarloH6W2DllWinXP.md docs/windows.md docs/varlo.md docs/hotplug.md docs/capture.md
              docs/script-rules.md docs/templates-and-i2c.md docs/virtual-board.md
        DESTINATION docs COMPONENT common)
file(GLOB varlo_windows_pictures ${CMAKE_SOURCE_DIR}/docs/*-windows.png)
install(FILES ${varlo_windows_pictures} DESTINATION docs COMPONENT common)
install(FILES examples/c/board_info.c DESTINATION examples/c COMPONENT common)
install(FILES examples/c/Makefile.mingw DESTINATION examples/c RENAME Makefile COMPONENT common)
install(DIRECTORY examples/steps DESTINATION examples COMPONENT common)

# The trees are built before CPack runs (./dev.sh windows builds what the zip
# holds); its install does not build "all" (the test programs) again.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME VarloH6W2)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME "VarloH6W2-${PROJECT_VERSION}-windows")
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_CMAKE_PROJECTS
    "${CMAKE_BINARY_DIR};${PROJECT_NAME};binaries;/${VARLO_WINDOWS_ARCH}"
    "${CMAKE_BINARY_DIR};${PROJECT_NAME};common;/")
if(VARLO_WINDOWS_I686_TREE)
  list(PREPEND CPACK_INSTALL_CMAKE_PROJECTS "${VARLO_WINDOWS_I686_TREE};${PROJECT_NAME};binaries;/x86")
endif()
include(CPack)
