# nlohmann-json (header only) writes the --json outputs. A MinGW build looks
# for packages in its own tree only: it takes the build machine's headers
# through a folder that holds nothing but them, not all of /usr/include.
if(CMAKE_CROSSCOMPILING)
  find_package(nlohmann_json 3 REQUIRED CONFIG CMAKE_FIND_ROOT_PATH_BOTH)
  get_target_property(json_include nlohmann_json::nlohmann_json INTERFACE_INCLUDE_DIRECTORIES)
  list(GET json_include 0 json_include)
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/nlohmann-json)
  file(CREATE_LINK ${json_include}/nlohmann ${CMAKE_BINARY_DIR}/nlohmann-json/nlohmann SYMBOLIC)
  add_library(varlo_json INTERFACE)
  target_include_directories(varlo_json SYSTEM INTERFACE ${CMAKE_BINARY_DIR}/nlohmann-json)
else()
  find_package(nlohmann_json 3 REQUIRED CONFIG)
  add_library(varlo_json INTERFACE)
  target_link_libraries(varlo_json INTERFACE nlohmann_json::nlohmann_json)
endif()
