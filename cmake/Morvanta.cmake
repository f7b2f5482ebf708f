# Shared build settings and helpers.

add_library(morvanta_flags INTERFACE)
target_compile_options(morvanta_flags INTERFACE -Wall -Wextra -Wno-unused-parameter -msse2 -fno-strict-aliasing)
target_compile_definitions(morvanta_flags INTERFACE QT_NO_KEYWORDS_FOR_SIGNALS QT_USE_QSTRINGBUILDER
  QT_NO_CAST_FROM_BYTEARRAY QT_MESSAGELOGCONTEXT)
if(MORVANTA_SANITIZE)
  set(_san -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_compile_options(morvanta_flags INTERFACE ${_san})
  target_link_options(morvanta_flags INTERFACE ${_san})
  # Debug builds under the sanitizers are slow; a light optimisation keeps the tests quick.
  target_compile_options(morvanta_flags INTERFACE -O1 -g1)
endif()

# morvanta_library(<name> DEPS <targets...>): one library per folder of src/, its sources globbed.
function(morvanta_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE _src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h
       ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  add_library(morvanta_${name} STATIC ${_src})
  target_include_directories(morvanta_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(morvanta_${name} PUBLIC morvanta_flags ${ARG_DEPS})
  target_precompile_headers(morvanta_${name} PRIVATE
    <QtCore/QObject> <QtCore/QString> <QtCore/QList> <QtCore/QRect> <QtCore/QVariant> <QtGui/QImage>)
endfunction()

# Every tst_*.cpp of a tests/ folder becomes one Qt Test executable linked to that folder's library.
# Options: LSAN_SUPPRESSIONS <file> replaces the shared suppression list; ASAN_EXTRA <":opt=value..."> is
# appended to ASAN_OPTIONS.
function(morvanta_tests folder)
  cmake_parse_arguments(ARG "" "LSAN_SUPPRESSIONS;ASAN_EXTRA" "LIBS" ${ARGN})
  if(NOT ARG_LSAN_SUPPRESSIONS)
    set(ARG_LSAN_SUPPRESSIONS ${PROJECT_SOURCE_DIR}/tests/lsan.supp)
  endif()
  file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tst_*.cpp)
  file(GLOB _support CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/support/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/support/*.h)
  foreach(_t ${_tests})
    get_filename_component(_n ${_t} NAME_WE)
    set(_exe ${folder}_${_n})
    add_executable(${_exe} ${_t} ${_support})
    target_include_directories(${_exe} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(${_exe} PRIVATE ${ARG_LIBS} Qt6::Test)
    add_test(NAME ${_exe} COMMAND ${_exe})
    # Each test gets its own home, so tests running in parallel never share a settings file.
    set(_home ${CMAKE_CURRENT_BINARY_DIR}/home/${_exe})
    file(MAKE_DIRECTORY ${_home})
    set_tests_properties(${_exe} PROPERTIES ENVIRONMENT
      "HOME=${_home};XDG_CONFIG_HOME=${_home}/.config;XDG_DATA_HOME=${_home}/.local/share;XDG_CACHE_HOME=${_home}/.cache;QT_QPA_PLATFORM=offscreen;QT_QUICK_BACKEND=software;ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:abort_on_error=1${ARG_ASAN_EXTRA};UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1;LSAN_OPTIONS=suppressions=${ARG_LSAN_SUPPRESSIONS};MORVANTA_TEST_DATA=${CMAKE_CURRENT_SOURCE_DIR}/data")
  endforeach()
endfunction()
