# Helpers shared by every folder of the tree.
#
# vexmora_library(NAME [EXCLUDE subdir...] [LIBS ...])
#   One static library from every .cpp/.c below the calling folder, less the excluded
#   sub-folders (each of which builds a library of its own). Headers are included as
#   "folder/File.h" from src/ and platform/.
function(vexmora_library name)
  cmake_parse_arguments(ARG "" "" "EXCLUDE;LIBS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  foreach(ex IN LISTS ARG_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${ex}/")
  endforeach()
  if(NOT srcs)
    # A folder whose code is still to come builds an empty library, so its users link.
    if(NOT EXISTS ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
      file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp "")
    endif()
    set(srcs ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/platform)
  target_link_libraries(${name} PUBLIC ${ARG_LIBS} Threads::Threads)
endfunction()

# vexmora_tests(LIBS ...)
#   One GoogleTest binary per *_test.cpp in the calling folder, linked with LIBS.
#   Tests whose file name ends in _serial_test.cpp measure time and run alone.
function(vexmora_tests)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" prefix "${rel}")
  foreach(t IN LISTS tests)
    get_filename_component(base ${t} NAME_WE)
    set(exe "${prefix}_${base}")
    add_executable(${exe} ${t})
    target_link_libraries(${exe} PRIVATE ${ARG_LIBS} vexmora_testsupport GTest::gtest_main GTest::gmock)
    if(base MATCHES "_serial_test$")
      gtest_discover_tests(${exe} DISCOVERY_TIMEOUT 60 PROPERTIES RUN_SERIAL TRUE TIMEOUT 300)
    else()
      gtest_discover_tests(${exe} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
    endif()
  endforeach()
endfunction()
