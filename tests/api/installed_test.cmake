# The library as a user gets it: installed into a fresh prefix, and the C test program
# built against nothing but what was installed there.
file(REMOVE_RECURSE ${WORK})
set(prefix ${WORK}/prefix)
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix} --component library
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install into ${prefix} failed")
endif()
foreach(file include/flicrun/flic.h ${LIBDIR}/libflicrun.so ${LIBDIR}/libflicrun.a
             ${LIBDIR}/pkgconfig/flicrun.pc ${LIBDIR}/cmake/flicrun/flicrunConfig.cmake)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

function(run_test program)
  execute_process(COMMAND ${program} "${PLAYER}" ${SAMPLES} RESULT_VARIABLE rc OUTPUT_VARIABLE out
                  ERROR_VARIABLE err)
  message(STATUS "${program}: ${out}${err}")
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${program} failed")
  endif()
endfunction()

# pkg-config, the shared library.
set(ENV{PKG_CONFIG_PATH} ${prefix}/${LIBDIR}/pkgconfig)
execute_process(COMMAND pkg-config --cflags --libs flicrun OUTPUT_VARIABLE flags
                OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "pkg-config finds no flicrun in ${prefix}")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
execute_process(COMMAND ${CC} -std=c99 -Wall -Werror ${SOURCE}/api_test.c ${flags}
                        -Wl,-rpath,${prefix}/${LIBDIR} -o ${WORK}/shared_test RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the test program does not build against the installed shared library")
endif()
run_test(${WORK}/shared_test)

# pkg-config --static, the static library: a program that needs no libflicrun.so.
execute_process(COMMAND pkg-config --cflags --static --libs flicrun OUTPUT_VARIABLE flags
                OUTPUT_STRIP_TRAILING_WHITESPACE)
string(REPLACE "-lflicrun" "${prefix}/${LIBDIR}/libflicrun.a" flags "${flags}")
separate_arguments(flags UNIX_COMMAND "${flags}")
execute_process(COMMAND ${CC} -std=c99 -Wall -Werror ${SOURCE}/api_test.c ${flags} -o ${WORK}/static_test
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the test program does not build against the installed static library")
endif()
run_test(${WORK}/static_test)

# find_package(flicrun), both targets.
file(WRITE ${WORK}/project/CMakeLists.txt "cmake_minimum_required(VERSION 3.20)
project(uses_flicrun C)
find_package(flicrun 0.1 REQUIRED)
add_executable(shared_test ${SOURCE}/api_test.c)
target_link_libraries(shared_test PRIVATE flicrun::flicrun)
add_executable(static_test ${SOURCE}/api_test.c)
target_link_libraries(static_test PRIVATE flicrun::flicrun_static)
")
execute_process(COMMAND ${CMAKE_COMMAND} -S ${WORK}/project -B ${WORK}/project/build -G Ninja
                        -DCMAKE_C_COMPILER=${CC} -DCMAKE_PREFIX_PATH=${prefix} RESULT_VARIABLE rc OUTPUT_QUIET)
if(rc EQUAL 0)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK}/project/build RESULT_VARIABLE rc OUTPUT_QUIET)
endif()
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "find_package(flicrun) does not build the test program")
endif()
run_test(${WORK}/project/build/shared_test)
run_test(${WORK}/project/build/static_test)

# The Python package, where `make install` puts it for the prefix.
if(PYTHON AND PYTHON_DIR)
  execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix} --component python
                  RESULT_VARIABLE rc OUTPUT_QUIET)
  if(rc EQUAL 0)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${prefix}/${PYTHON_DIR} ${PYTHON} -c
                            "import flicrun, flicrun.pillow; assert flicrun.__file__.startswith('${prefix}/')"
                    WORKING_DIRECTORY ${WORK} RESULT_VARIABLE rc)
  endif()
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the installed Python package does not import from ${prefix}/${PYTHON_DIR}")
  endif()
endif()
file(REMOVE_RECURSE ${WORK})
