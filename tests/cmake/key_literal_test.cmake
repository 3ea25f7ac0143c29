# Every key string comes back byte for byte from the generated header.
#   cmake -DCXX=<compiler> -DSOURCE_DIR=<repo> -DWORK_DIR=<scratch> -P key_literal_test.cmake
include(${SOURCE_DIR}/cmake/c_string_literal.cmake)

set(keys [=[%ksq27(^WXE)]=] [=[a"b\c]=] [=[\"]=] [=[ends in \]=] [=[""]=] [=[??/]=])
file(WRITE ${WORK_DIR}/print_key.cpp [=[
#include <cstdio>
#include "build_config.h"
int main() { std::fputs(TORVALEN_ARCHIVE_KEY, stdout); }
]=])
set(TORVALEN_SOURCE_DIR_LITERAL "unused")
set(index 0)
foreach(key IN LISTS keys)
  c_string_literal(TORVALEN_ARCHIVE_KEY_LITERAL "${key}")
  set(dir ${WORK_DIR}/key${index})
  configure_file(${SOURCE_DIR}/cmake/build_config.h.in ${dir}/build_config.h @ONLY)
  execute_process(COMMAND ${CXX} -std=c++20 -Werror -I${dir} ${WORK_DIR}/print_key.cpp -o ${dir}/print_key
                  RESULT_VARIABLE built ERROR_VARIABLE errors)
  if(NOT built EQUAL 0)
    message(FATAL_ERROR "key [${key}] does not compile:\n${errors}")
  endif()
  execute_process(COMMAND ${dir}/print_key OUTPUT_VARIABLE printed)
  if(NOT printed STREQUAL key)
    message(FATAL_ERROR "key [${key}] came back as [${printed}]")
  endif()
  math(EXPR index "${index} + 1")
endforeach()

execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${SOURCE_DIR} -P ${SOURCE_DIR}/tests/cmake/key_with_control_byte.cmake
                RESULT_VARIABLE refused OUTPUT_QUIET ERROR_QUIET)
if(refused EQUAL 0)
  message(FATAL_ERROR "a key with a control byte was accepted")
endif()
