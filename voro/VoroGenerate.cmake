# drel_voro_generate(<target> [PARTS <n>] DEFINITIONS <file.def>...)
# Generates the C++ of the definition files at build time and builds it into
# the static library <target>. Headers are included as "voro/<stem>.h". A
# definition may include definitions of another target; link that target too.
# PARTS splits each definition's source into n translation units, so that a
# large family does not hold up the build on one core.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(DREL_VORO_GENERATOR ${CMAKE_CURRENT_LIST_DIR}/generator/vorogen.py CACHE INTERNAL "")
set(DREL_VORO_INCLUDE ${CMAKE_CURRENT_LIST_DIR}/include CACHE INTERNAL "")

function(drel_voro_generate target)
  cmake_parse_arguments(ARG "" "PARTS" "DEFINITIONS" ${ARGN})
  if(NOT ARG_PARTS)
    set(ARG_PARTS 1)
  endif()
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_generated)
  set(outputs)
  set(sources)
  set(definitions)
  foreach(def IN LISTS ARG_DEFINITIONS)
    get_filename_component(def_path ${def} ABSOLUTE)
    get_filename_component(stem ${def} NAME_WE)
    list(APPEND definitions ${def_path})
    # The names the generator gives the parts.
    set(def_sources ${out_dir}/voro/${stem}.cpp)
    if(ARG_PARTS GREATER 1)
      foreach(part RANGE 2 ${ARG_PARTS})
        list(APPEND def_sources ${out_dir}/voro/${stem}.part${part}.cpp)
      endforeach()
    endif()
    list(APPEND outputs ${out_dir}/voro/${stem}.h ${def_sources})
    list(APPEND sources ${def_sources})
  endforeach()
  # Included definitions change the output too; every .def beside the given
  # ones is a dependency (cheap, and never misses an include).
  set(depends)
  foreach(def IN LISTS definitions)
    get_filename_component(dir ${def} DIRECTORY)
    file(GLOB siblings CONFIGURE_DEPENDS ${dir}/*.def)
    list(APPEND depends ${siblings})
  endforeach()
  list(REMOVE_DUPLICATES depends)
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND ${Python3_EXECUTABLE} ${DREL_VORO_GENERATOR} --out ${out_dir} --parts ${ARG_PARTS} ${definitions}
    DEPENDS ${DREL_VORO_GENERATOR} ${depends}
    COMMENT "Generating messages of ${target}"
    VERBATIM)
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${out_dir} ${DREL_VORO_INCLUDE})
  target_link_libraries(${target} PUBLIC drelutil)
endfunction()
