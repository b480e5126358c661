# A deliverable is a static "core" library holding all of its code (tests link it directly) and the
# shared library or executable built from it. Sources are picked up by folder so that new modules
# need no edit here.
function(kavrel_collect_sources out)
  set(result)
  foreach(dir IN LISTS ARGN)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS
      ${dir}/*.cpp ${dir}/*.c ${dir}/*.h ${dir}/*.hpp)
    list(APPEND result ${found})
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# kavrel_shared_library(name CORE core_target VERSION_SCRIPT file)
# Links the whole core archive so every exported function is kept, and limits the dynamic symbol
# table to the names the version script lists.
function(kavrel_shared_library name)
  cmake_parse_arguments(ARG "" "CORE;VERSION_SCRIPT" "" ${ARGN})
  add_library(${name} SHARED ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
  target_link_libraries(${name} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${ARG_CORE}>")
  target_link_options(${name} PRIVATE
    -Wl,--version-script=${ARG_VERSION_SCRIPT} -Wl,--no-undefined)
  set_target_properties(${name} PROPERTIES LINK_DEPENDS ${ARG_VERSION_SCRIPT})
endfunction()

# kavrel_test_folders(prefix base_dir LIBS ...): one test executable per sub-folder of base_dir.
function(kavrel_test_folders prefix base)
  cmake_parse_arguments(ARG "" "" "LIBS;ENV" ${ARGN})
  file(GLOB children LIST_DIRECTORIES true CONFIGURE_DEPENDS ${base}/*)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${child})
      get_filename_component(leaf ${child} NAME)
      file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${child}/*.cpp)
      if(srcs)
        set(exe ${prefix}_${leaf}_tests)
        add_executable(${exe} ${srcs})
        set_target_properties(${exe} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
        kavrel_fast_test_build(${exe})
        kavrel_sanitizer_shim(${exe})
        kavrel_private_ipc(${exe})
        target_link_libraries(${exe} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
        target_compile_definitions(${exe} PRIVATE
          KAVREL_TEST_SOURCE_DIR="${child}"
          KAVREL_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
        kavrel_warnings(${exe})
        # One CTest entry per program: every test of a folder runs in one process, which keeps
        # sanitizer start-up costs off each single test.
        add_test(NAME ${prefix}.${leaf} COMMAND ${exe} --gtest_color=no)
        set_tests_properties(${prefix}.${leaf} PROPERTIES ENVIRONMENT "${ARG_ENV}" TIMEOUT 900)
      endif()
    endif()
  endforeach()
endfunction()

# kavrel_test_costs(name seconds ...): the run time of long test programs on two loaded cores, so
# that ctest starts them first even without the cost data of an earlier run (a fresh clone in CI);
# a long program started last would otherwise run alone at the end. Names without a test are skipped.
# Entries that run alone (RUN_SERIAL, or PROCESSORS for every job) are given kavrel_alone_cost on
# top: they start before all others, one after another. Started later, each would wait for every
# running program to end, with the freed jobs idle meanwhile (ctest starts no other program while
# one that runs alone waits for its turn ahead of it in the order).
set(kavrel_alone_cost 10000)
function(kavrel_test_costs)
  set(args ${ARGN})
  list(LENGTH args n)
  math(EXPR last "${n} - 1")
  foreach(i RANGE 0 ${last} 2)
    math(EXPR j "${i} + 1")
    list(GET args ${i} name)
    list(GET args ${j} seconds)
    if(TEST ${name})
      set_tests_properties(${name} PROPERTIES COST ${seconds})
    endif()
  endforeach()
endfunction()

# Test programs compile as unity builds (a handful of their sources per compiler run, so the
# shared headers and template instances are compiled once per batch rather than once per file) and
# share one precompiled header of the heavy third-party headers. Sources of one test folder must
# therefore not define the same file-local names.
option(KAVREL_UNITY_TESTS "Compile test programs as unity builds" ON)
set(KAVREL_TEST_BATCH 16 CACHE STRING "Test sources per unity batch")
# In the sanitizer build a test program's own code is compiled with AddressSanitizer only, and
# without its checks of stack variables used past their scope: those belong to the product code in
# the libraries, and instrumenting every test batch for them as well made a cold build's test
# programs about a quarter (the undefined-behaviour checks) and a third (the scope checks) slower
# to compile. Programs that share a precompiled header must get the same flags as its owner.
function(kavrel_test_code_sanitizers target)
  if(KAVREL_SANITIZE)
    target_compile_options(${target} PRIVATE -fno-sanitize=undefined -fno-sanitize-address-use-after-scope)
  endif()
endfunction()

function(kavrel_fast_test_build target)
  kavrel_test_code_sanitizers(${target})
  if(KAVREL_UNITY_TESTS)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${KAVREL_TEST_BATCH})
  endif()
  if(TARGET kavrel_test_pch)
    target_precompile_headers(${target} REUSE_FROM kavrel_test_pch)
  endif()
endfunction()

# The core libraries compile the same way, which is most of a cold build's time. Their .cpp
# files therefore keep file-local names distinct too (shared helpers live in headers). A file with a
# file-scope using-directive compiles on its own: the directive would reach into the files after it.
option(KAVREL_UNITY_LIBS "Compile the core libraries as unity builds" ON)
set(KAVREL_LIBRARY_BATCH 16 CACHE STRING "Library sources per unity batch")
function(kavrel_fast_library_build target)
  if(NOT KAVREL_UNITY_LIBS)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${KAVREL_LIBRARY_BATCH})
  get_target_property(sources ${target} SOURCES)
  foreach(source IN LISTS sources)
    if(source MATCHES "\\.cpp$")
      file(STRINGS ${source} directives REGEX "^using namespace ")
      if(directives)
        set_source_files_properties(${source} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endif()
  endforeach()
endfunction()

# The core libraries' batches read one precompiled header of the heavy third-party and standard
# headers (C++ sources only). Set -DKAVREL_LIBRARY_PCH=OFF to see that each source includes what it
# uses.
option(KAVREL_LIBRARY_PCH "Compile the core libraries with a precompiled header" ON)
function(kavrel_library_pch target)
  if(NOT KAVREL_LIBRARY_PCH)
    return()
  endif()
  set(headers)
  foreach(header IN LISTS ARGN)
    list(APPEND headers "$<$<COMPILE_LANGUAGE:CXX>:${header}>")
  endforeach()
  target_precompile_headers(${target} PRIVATE ${headers})
endfunction()

# Sanitizer builds: executables keep every loaded module mapped until exit and set the
# sanitizers' defaults (see the shim).
# kavrel_private_ipc(target): a test program runs in a /dev/shm and System V IPC of its own where it
# may (see test_private_ipc.cpp).
function(kavrel_private_ipc target)
  target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/cmake/test_private_ipc.cpp)
  set_source_files_properties(${CMAKE_SOURCE_DIR}/cmake/test_private_ipc.cpp TARGET_DIRECTORY ${target}
    PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON SKIP_PRECOMPILE_HEADERS ON)
endfunction()

function(kavrel_sanitizer_shim target)
  if(KAVREL_SANITIZE)
    target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/cmake/sanitizer_keep_modules.cpp)
    target_link_options(${target} PRIVATE -Wl,--export-dynamic-symbol=dlclose
      -Wl,--export-dynamic-symbol=__asan_default_options -Wl,--export-dynamic-symbol=__lsan_default_suppressions)
  endif()
endfunction()

# kavrel_tools(dir LIBS ...): one command-line program per .cpp in dir, named after the file
# (e.g. tools/kavrel-render.cpp -> bin/kavrel-render).
function(kavrel_tools dir)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB tool_sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  foreach(src IN LISTS tool_sources)
    get_filename_component(name ${src} NAME_WE)
    add_executable(${name} ${src})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
    kavrel_warnings(${name})
    kavrel_sanitizer_shim(${name})
  endforeach()
endfunction()

# kavrel_qt_test_moc(target): moc for a Qt test program without AUTOMOC. AUTOMOC hands moc the
# program's whole include path, and moc then reads the C++ library and every Qt header before it
# gets to the test (seconds per file); the meta-objects of a test's own classes need none of it, and
# the output is the same. A test source with Q_OBJECT includes its "<name>.moc"; a header with
# Q_OBJECT gets a moc_<name>.cpp that is compiled with the program.
function(kavrel_qt_test_moc target)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_moc)
  get_target_property(sources ${target} SOURCES)
  set(generated)
  foreach(src IN LISTS sources)
    if(NOT src MATCHES "\\.(cpp|h)$")
      continue()
    endif()
    file(STRINGS ${src} meta REGEX "^[ \t]*Q_OBJECT")
    if(NOT meta)
      continue()
    endif()
    get_filename_component(name ${src} NAME_WE)
    if(src MATCHES "\\.cpp$")
      set(out ${dir}/${name}.moc)
    else()
      set(out ${dir}/moc_${name}.cpp)
    endif()
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
      COMMAND Qt6::moc ${src} -o ${out}
      DEPENDS ${src} Qt6::moc
      COMMENT "moc ${name}" VERBATIM)
    list(APPEND generated ${out})
  endforeach()
  set_target_properties(${target} PROPERTIES AUTOMOC OFF)
  if(generated)
    target_sources(${target} PRIVATE ${generated})
    target_include_directories(${target} PRIVATE ${dir})
  endif()
endfunction()
