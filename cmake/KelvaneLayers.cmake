# Include roots per library. Each library gets a folder of its own under the build tree holding
# one link, to its own source folder, and exports only that folder: a source sees the headers of
# the libraries it links ("monitor/Monitor.h") and of nothing else, so an include across a
# forbidden edge does not build.
#
# kelvane_include_root(<target> <folder>)   <folder>: the library's folder from the tree's root
function(kelvane_include_root target folder)
  set(root ${CMAKE_BINARY_DIR}/include-roots/${target})
  get_filename_component(parent ${root}/${folder} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()
