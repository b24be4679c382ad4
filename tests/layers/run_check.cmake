# Runs the layer check on a copy of the clean fixture tree, with one breaching
# header added to its package folder when BREACH names one, and fails unless
# the check decides as it must.
#   cmake -DCHECK=check_layers.cmake -DFIXTURE=DIR -DWORK=DIR [-DBREACH=NAME] -P run_check.cmake
# With BREACH: the check fails and names src/package/NAME.h with its include
# line, and nothing else. Without: it passes and touches its stamp.
cmake_minimum_required(VERSION 3.20)
set(layers "common=:package=common:app=package,common")
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(COPY ${FIXTURE}/clean/src DESTINATION ${WORK})
if(BREACH)
  file(READ ${FIXTURE}/breaches/${BREACH}.txt line)
  string(STRIP "${line}" line)
  file(READ ${WORK}/src/package/crc.h header)
  file(WRITE ${WORK}/src/package/${BREACH}.h "${header}${line}\n")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -DSRC=${WORK}/src -DLAYERS=${layers} -DSTAMP=${WORK}/stamp -P ${CHECK}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT BREACH)
  if(NOT rc EQUAL 0 OR NOT EXISTS ${WORK}/stamp)
    message(FATAL_ERROR "the clean tree was refused (status ${rc}):\n${out}")
  endif()
  return()
endif()
if(rc EQUAL 0 OR EXISTS ${WORK}/stamp)
  message(FATAL_ERROR "src/package/${BREACH}.h (${line}) passed the check:\n${out}")
endif()
set(expected "src/package/${BREACH}.h: ${line} (package builds on: common)")
string(FIND "${out}" "${expected}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the check failed without naming '${expected}':\n${out}")
endif()
string(REGEX MATCHALL "src/[^ \n]+: [^\n]* builds on: " named "${out}")
list(LENGTH named count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "the check named ${count} breaches where there is one:\n${out}")
endif()
