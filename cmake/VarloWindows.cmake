# What the Windows build adds: the C++ runtime linked in statically, a
# version resource per program, and the DLL's exports from the .def file.

# One DLL and programs that need no libstdc++, libgcc or winpthread DLL.
add_link_options(-static)

# varlo_version_resource(target description file-name type): a version
# resource with the project version (1.0.0.3) for the target.
function(varlo_version_resource target description file_name type)
  set(VARLO_RC_DESCRIPTION "${description}")
  set(VARLO_RC_FILE_NAME "${file_name}")
  set(VARLO_RC_FILE_TYPE "${type}")
  get_filename_component(VARLO_RC_INTERNAL_NAME "${file_name}" NAME_WE)
  set(rc ${CMAKE_BINARY_DIR}/generated/${target}_version.rc)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/windows/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()

# The C library's thread-safe time functions (localtime_r) under their POSIX names.
add_compile_definitions(_POSIX_THREAD_SAFE_FUNCTIONS)

# zlib (varlo.exe's PNG previews) linked in as well: no zlib1.dll beside the programs.
set(ZLIB_USE_STATIC_LIBS ON)
