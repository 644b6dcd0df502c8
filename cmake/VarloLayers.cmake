# Each folder of the library is one layer target. A layer's headers are
# reachable as "<folder>/<header>" only from targets that link the layer:
# its include root holds one link to that folder and nothing else, so an
# include of a layer that a target does not depend on fails to build.
function(varlo_layer target folder)
  set(root ${CMAKE_BINARY_DIR}/layers/${folder})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  target_include_directories(${target} PUBLIC ${root})
  target_compile_features(${target} PUBLIC cxx_std_20)
endfunction()
