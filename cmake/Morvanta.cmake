# Shared build settings and helpers.

add_library(morvanta_flags INTERFACE)
target_compile_options(morvanta_flags INTERFACE -Wall -Wextra -Wno-unused-parameter -msse2 -fno-strict-aliasing)
target_compile_definitions(morvanta_flags INTERFACE QT_NO_KEYWORDS_FOR_SIGNALS QT_USE_QSTRINGBUILDER
  QT_NO_CAST_FROM_BYTEARRAY QT_MESSAGELOGCONTEXT)
# GCC in ISO C++ mode fuses no multiply-add; clang would, where a kernel's instruction set has FMA, and
# its results would then differ from the GCC build's.
target_compile_options(morvanta_flags INTERFACE $<$<CXX_COMPILER_ID:Clang>:-ffp-contract=off>)
if(MORVANTA_SANITIZE)
  # GCC's `undefined` leaves out float-cast-overflow (a NaN, an infinity or an out-of-range value turned
  # into an integer): named here, so a test feeding such values fails where the code converts them.
  set(_san -fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=all -fno-omit-frame-pointer)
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
  morvanta_vector_kernels(morvanta_${name})
endfunction()

# Vector kernels. A source named after its instruction set (*Avx2.cpp, *Avx512.cpp, *Sse41.cpp, *Fma.cpp,
# ...) holds only kernels that run once CPU detection has chosen them, and opens its set with
# MORVANTA_VECTOR_TARGET_BEGIN (imaging/blocks/VectorTarget.h), which both compilers honour. This check,
# by file name, stops the configuration when a kernel file does not, so no kernel file is ever built for
# the baseline by mistake and none needs an entry anywhere.
set(MORVANTA_VECTOR_KERNEL_PATTERN "(Avx[0-9]*|Sse[0-9]*|Fma[0-9]*|Bmi[0-9]*)\\.(cpp|c)$")
function(morvanta_vector_kernels target)
  get_target_property(_sources ${target} SOURCES)
  get_target_property(_dir ${target} SOURCE_DIR)
  foreach(_s ${_sources})
    get_filename_component(_name ${_s} NAME)
    if(NOT _name MATCHES "${MORVANTA_VECTOR_KERNEL_PATTERN}")
      continue()
    endif()
    get_filename_component(_path ${_s} ABSOLUTE BASE_DIR ${_dir})
    file(STRINGS ${_path} _opening REGEX "^MORVANTA_VECTOR_TARGET_BEGIN\\(\"[^\"]+\"\\)" LIMIT_COUNT 1)
    if(NOT _opening)
      message(FATAL_ERROR "${_path}: a vector kernel file opens its instruction set with "
                          "MORVANTA_VECTOR_TARGET_BEGIN(\"...\") (imaging/blocks/VectorTarget.h)")
    endif()
  endforeach()
endfunction()

# The test programs of a tests/ folder: every tst_<name>.cpp is one, added by creating the file.
#
# - Each is an object library <folder>_tst_<name>: a test's own sources, definitions, libraries and
#   dependencies are added to it by that name (target_sources, target_compile_definitions, ...).
# - They link, with the folder's support/*.cpp (compiled once, as <folder>_test_support), into one
#   executable <folder>_tests; tests/support/TestRegistry.h files each test's main under its name and
#   `<folder>_tests tst_<name>` runs it.
# - Each is a CTest test <folder>_tst_<name> with a home of its own; its properties are set by that name.
# - The folder's test sources share a precompiled header (Qt Test and the Qt headers most tests use).
#
# Options: LIBS <targets...> the folder's libraries; LSAN_SUPPRESSIONS <file> replaces the shared
# suppression list; ASAN_EXTRA <":opt=value..."> is appended to ASAN_OPTIONS.
function(morvanta_tests folder)
  cmake_parse_arguments(ARG "" "LSAN_SUPPRESSIONS;ASAN_EXTRA" "LIBS" ${ARGN})
  if(NOT ARG_LSAN_SUPPRESSIONS)
    set(ARG_LSAN_SUPPRESSIONS ${PROJECT_SOURCE_DIR}/tests/lsan.supp)
  endif()
  file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tst_*.cpp)
  file(GLOB _support CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/support/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/support/*.h
       ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  set(_registry ${PROJECT_SOURCE_DIR}/tests/support/TestRegistry.h)

  # The support files and the precompiled header every test source of the folder reuses. Object files,
  # not an archive: a support file may act only through a static initialiser.
  set(_lib ${folder}_test_support)
  add_library(${_lib} OBJECT ${_support} ${_registry} ${PROJECT_SOURCE_DIR}/tests/support/TestRegistry.cpp)
  target_include_directories(${_lib} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${_lib} PUBLIC ${ARG_LIBS} Qt6::Test)
  # Qt's test macro writes the build folder into every test source; the tests find nothing by it, and
  # without it a checkout in another folder compiles to the same objects (the compiler cache hits).
  set_target_properties(${_lib} PROPERTIES QT_TESTCASE_BUILDDIR ".")
  if(CMAKE_DISABLE_PRECOMPILE_HEADERS)
    target_compile_options(${_lib} PUBLIC -include ${_registry})
  else()
    target_precompile_headers(${_lib} PRIVATE ${_registry} <QtCore/QtCore> <QtGui/QImage> <QtGui/QColor>)
  endif()

  set(_exe ${folder}_tests)
  add_executable(${_exe} ${PROJECT_SOURCE_DIR}/tests/support/TestMain.cpp)
  target_compile_definitions(${_exe} PRIVATE MORVANTA_TEST_FOLDER="${folder}")
  target_link_libraries(${_exe} PRIVATE ${_lib})
  set_target_properties(${_exe} PROPERTIES AUTOMOC OFF QT_TESTCASE_BUILDDIR ".")

  foreach(_t ${_tests})
    get_filename_component(_n ${_t} NAME_WE)
    set(_obj ${folder}_${_n})
    add_library(${_obj} OBJECT ${_t})
    target_link_libraries(${_obj} PUBLIC ${_lib})
    set_target_properties(${_obj} PROPERTIES QT_TESTCASE_BUILDDIR ".")
    if(NOT CMAKE_DISABLE_PRECOMPILE_HEADERS)
      target_precompile_headers(${_obj} REUSE_FROM ${_lib})
      # The test's moc output is included by its source; the file automoc compiles beside it is empty
      # and needs no precompiled header (loading one costs a second).
      set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/${_obj}_autogen/mocs_compilation.cpp
                                  TARGET_DIRECTORY ${_obj} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
    target_link_libraries(${_exe} PRIVATE ${_obj})
    add_test(NAME ${_obj} COMMAND ${_exe} ${_n})
    # Each test gets its own home, so tests running in parallel never share a settings file.
    set(_home ${CMAKE_CURRENT_BINARY_DIR}/home/${_obj})
    file(MAKE_DIRECTORY ${_home})
    set_tests_properties(${_obj} PROPERTIES ENVIRONMENT
      "HOME=${_home};XDG_CONFIG_HOME=${_home}/.config;XDG_DATA_HOME=${_home}/.local/share;XDG_CACHE_HOME=${_home}/.cache;QT_QPA_PLATFORM=offscreen;QT_QUICK_BACKEND=software;ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:abort_on_error=1${ARG_ASAN_EXTRA};UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1;LSAN_OPTIONS=suppressions=${ARG_LSAN_SUPPRESSIONS};MORVANTA_TEST_DATA=${CMAKE_CURRENT_SOURCE_DIR}/data;MORVANTA_RESOURCES=${PROJECT_SOURCE_DIR}/resources")
  endforeach()
endfunction()
