# kestrel_core_library(<name> <folder>...): a static library of every *.cc in the folders (not
# their subfolders), linked with `common`. It only exists once a folder holds a source file.
function(kestrel_core_library name)
  set(sources)
  foreach(folder ${ARGN})
    file(GLOB found CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cc)
    list(APPEND sources ${found})
  endforeach()
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC common project_options)
  endif()
endfunction()
