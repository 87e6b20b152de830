# Include lines run one way: program/ on top, then app/, then link/, bridge/ and alerts/, then
# core/ and the platform interfaces; the Linux backends sit on the interfaces, ui/ on desktop/ on
# system/. Every header is named from the source root ("link/Tunnel.hpp"), but no library is
# given the source root: each layer's folders are seen through an include root of their own in
# the build tree that holds only them (as links into the sources). A library sees its own root
# and, through the libraries it links, theirs; an include that runs upward names a file the
# compiler cannot find.

set(MEV_LAYER_ROOTS ${PROJECT_BINARY_DIR}/layers)

# mev_layer_root(TARGET SCOPE PATH...): gives TARGET an include root that holds each PATH (a
# folder or a single file, relative to the source root) and nothing else.
function(mev_layer_root target scope)
  set(root ${MEV_LAYER_ROOTS}/${target})
  # Made anew at each configure, so that no link of an earlier layout is left to write through
  # (removing follows no link into the sources).
  file(REMOVE_RECURSE ${root})
  foreach(path ${ARGN})
    get_filename_component(parent ${root}/${path} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${path} ${root}/${path} SYMBOLIC)
  endforeach()
  target_include_directories(${target} ${scope} ${root})
endfunction()

# mev_layer_headers(VAR FOLDER): the headers directly in FOLDER, relative to the source root,
# without its subfolders (platform/ holds the interfaces; platform/linux/ is above them).
function(mev_layer_headers var folder)
  file(GLOB headers CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}
       ${PROJECT_SOURCE_DIR}/${folder}/*.hpp)
  set(${var} ${headers} PARENT_SCOPE)
endfunction()
