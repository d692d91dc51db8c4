# Shared build rules for every OVRA library, test, benchmark and fuzz target.

set(OVRA_WARNINGS -Wall -Wextra -Wformat=2 -Wformat-security)
if(OVRA_WERROR)
  list(APPEND OVRA_WARNINGS -Werror)
endif()

set(OVRA_SAN_FLAGS "")
if(OVRA_SANITIZE)
  set(OVRA_SAN_FLAGS -fsanitize=${OVRA_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  if(OVRA_SANITIZE MATCHES "undefined")
    # Link-time vptr checks need RTTI everywhere; keep the rest of UBSan.
    list(APPEND OVRA_SAN_FLAGS -fno-sanitize=vptr)
  endif()
endif()
if(OVRA_FUZZ)
  list(APPEND OVRA_SAN_FLAGS -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
endif()
add_compile_options(${OVRA_SAN_FLAGS})
add_link_options(${OVRA_SAN_FLAGS})

# Every library, executable and test property list of the project goes through here.
set_property(GLOBAL PROPERTY OVRA_LIBRARIES "")

function(ovra_target_defaults target)
  target_compile_options(${target} PRIVATE ${OVRA_WARNINGS})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()

# ovra_library(NAME DIRS dir... [SOURCES file...] [LIBS lib...])
# Globs *.cpp in each dir (relative to the calling folder).
function(ovra_library name)
  cmake_parse_arguments(A "" "" "DIRS;SOURCES;LIBS" ${ARGN})
  set(srcs ${A_SOURCES})
  foreach(d ${A_DIRS})
    file(GLOB found CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.cpp)
    list(APPEND srcs ${found})
  endforeach()
  if(NOT srcs)
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${A_LIBS})
  else()
    add_library(${name} STATIC ${srcs})
    ovra_target_defaults(${name})
    target_link_libraries(${name} PUBLIC ${A_LIBS})
  endif()
  set_property(GLOBAL APPEND PROPERTY OVRA_LIBRARIES ${name})
endfunction()

# A test program's time limit, in seconds, from the one asked for: at least 120, so that it
# holds the kit's longest wait (kit::kEventuallyMs in tests/kit/Waits.h, 30 s) several times
# over, and three times that under ASan or TSan, as the kit's waits are. A program that
# hangs is still stopped; a slow one on a loaded machine is not.
set(OVRA_TEST_TIMEOUT_SCALE 1)
if(OVRA_SANITIZE MATCHES "address|thread")
  set(OVRA_TEST_TIMEOUT_SCALE 3)
endif()
function(ovra_test_timeout seconds out)
  if(seconds LESS 120)
    set(seconds 120)
  endif()
  math(EXPR seconds "${seconds} * ${OVRA_TEST_TIMEOUT_SCALE}")
  set(${out} ${seconds} PARENT_SCOPE)
endfunction()

# ovra_test(NAME SOURCES file... [LIBS lib...] [LABELS label...] [TIMEOUT s])
# Label "threads" marks the tests that also run under ThreadSanitizer.
function(ovra_test name)
  cmake_parse_arguments(A "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(OVRA_FUZZ)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  ovra_target_defaults(${name})
  target_link_libraries(${name} PRIVATE ${A_LIBS} ovra_test_home GTest::gtest GTest::gtest_main Threads::Threads)
  add_test(NAME ${name} COMMAND ${name})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  ovra_test_timeout(${A_TIMEOUT} timeout)
  set_tests_properties(${name} PROPERTIES
    TIMEOUT ${timeout}
    LABELS "${A_LABELS}"
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;OVRA_TEST_DATA=${PROJECT_SOURCE_DIR}"
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()

# ovra_test_other_fonts(NAME): the window test NAME once more on a machine whose fonts
# differ (tests/kit/fonts/other-faces.conf draws the faces the console names in a serif
# face), in a folder of its own for its pictures. What it sees must not change.
function(ovra_test_other_fonts name)
  if(OVRA_FUZZ OR NOT TARGET ${name})
    return()
  endif()
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/other_fonts)
  file(MAKE_DIRECTORY ${dir})
  add_test(NAME ${name}_other_fonts COMMAND ${name})
  ovra_test_timeout(300 timeout)
  set_tests_properties(${name}_other_fonts PROPERTIES
    TIMEOUT ${timeout}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;OVRA_TEST_DATA=${PROJECT_SOURCE_DIR};FONTCONFIG_FILE=${PROJECT_SOURCE_DIR}/tests/kit/fonts/other-faces.conf"
    WORKING_DIRECTORY ${dir})
endfunction()

# ovra_program(NAME SOURCES file... [LIBS lib...])
function(ovra_program name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  ovra_target_defaults(${name})
  target_link_libraries(${name} PRIVATE ${A_LIBS} Threads::Threads)
endfunction()

# ovra_library_tree(NAME ROOT dir [EXCLUDE regex] [LIBS lib...])
# Globs every *.cpp below ROOT except tests/ and fuzz-only folders, then adds each
# tests/ folder below ROOT that has a CMakeLists.txt.
function(ovra_library_tree name)
  cmake_parse_arguments(A "" "ROOT;EXCLUDE" "LIBS" ${ARGN})
  get_filename_component(root ${CMAKE_CURRENT_SOURCE_DIR}/${A_ROOT} ABSOLUTE)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${root}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "/tests/")
  if(A_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "${A_EXCLUDE}")
  endif()
  ovra_library(${name} SOURCES ${srcs} LIBS ${A_LIBS})
endfunction()

# Adds every tests/ folder below dir that has a CMakeLists.txt, in name order.
function(ovra_add_test_dirs dir)
  file(GLOB_RECURSE lists CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
  list(SORT lists)
  foreach(f ${lists})
    get_filename_component(d ${f} DIRECTORY)
    if(d MATCHES "/tests$")
      file(RELATIVE_PATH rel ${CMAKE_CURRENT_SOURCE_DIR} ${d})
      string(REPLACE "/" "_" bin ${rel})
      add_subdirectory(${d} ${CMAKE_CURRENT_BINARY_DIR}/${bin})
    endif()
  endforeach()
endfunction()
