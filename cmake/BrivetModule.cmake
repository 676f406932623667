# brivet_module(<target> <folder> [SOURCES <file>...] [LINKS <target>...])
#
# Adds the static library <target> from the sources in src/<folder> (not its subfolders) and
# SOURCES, linked PUBLIC to LINKS. Its headers are reached as "<folder>/<name>.h" only through an
# include root of its own, a folder of links in the build folder
# (include/<target>/<folder>/<name>.h -> src/<folder>/<name>.h) that the target exports: a target
# sees a module's headers only when it links that module, so an include of a module that it does
# not link (a lower layer including a higher one) fails to build. A new or removed header is
# picked up when the build configures again, as a new source is.
function(brivet_module target folder)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "SOURCES;LINKS")
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${folder}/*.cpp)
  file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${folder}/*.h)

  set(root ${CMAKE_BINARY_DIR}/include/${target})
  set(links)
  foreach(header IN LISTS headers)
    get_filename_component(name ${header} NAME)
    set(link ${root}/${folder}/${name})
    file(MAKE_DIRECTORY ${root}/${folder})
    file(CREATE_LINK ${header} ${link} SYMBOLIC)
    list(APPEND links ${link})
  endforeach()
  # Links to headers that are gone, so that including one fails instead of finding an old copy.
  file(GLOB_RECURSE existing LIST_DIRECTORIES false ${root}/*)
  foreach(link IN LISTS existing)
    if(IS_SYMLINK ${link} AND NOT link IN_LIST links)
      file(REMOVE ${link})
    endif()
  endforeach()

  add_library(${target} STATIC ${sources} ${arg_SOURCES})
  target_include_directories(${target} PUBLIC ${root})
  target_compile_options(${target} PRIVATE ${BRIVET_WARNINGS})
  target_link_libraries(${target} PUBLIC ${arg_LINKS})
  # A module with headers only still needs a language to link.
  set_target_properties(${target} PROPERTIES LINKER_LANGUAGE CXX)
endfunction()
