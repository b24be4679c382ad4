# mbed TLS: the lean static 3.6 that scripts/build-mbedtls.sh makes from
# Debian's mbedtls source (never Debian 12's 2.28 packages), as the target
# update_mbedtls. Every configuration takes it, the package builder's alone
# (UPDATE_MKPKG_ONLY) too. Configuring builds it when the target's copy is
# missing or stale (as root on a fresh machine: it may add deb-src entries and
# run apt-get update).
if(CMAKE_LIBRARY_ARCHITECTURE)
  set(UPDATE_DEPS_TRIPLET ${CMAKE_LIBRARY_ARCHITECTURE})
else()
  set(UPDATE_DEPS_TRIPLET ${CMAKE_SYSTEM_PROCESSOR}-linux-gnu)
endif()
set(UPDATE_MBEDTLS_PREFIX "${CMAKE_SOURCE_DIR}/build/deps/mbedtls-${UPDATE_DEPS_TRIPLET}"
    CACHE PATH "Install prefix of the lean static mbed TLS")
# The script does nothing when the copy matches the pinned version and the
# configuration; a change to either configures again.
execute_process(COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/build-mbedtls.sh ${UPDATE_DEPS_TRIPLET}
                        ${UPDATE_MBEDTLS_PREFIX} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "mbed TLS for ${UPDATE_DEPS_TRIPLET} could not be built "
                      "(scripts/build-mbedtls.sh ${UPDATE_DEPS_TRIPLET} ${UPDATE_MBEDTLS_PREFIX}):\n${out}")
endif()
string(REGEX REPLACE "\n$" "" out "${out}")
string(REGEX REPLACE ".*\n" "" out "${out}")
message(STATUS "${out}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${CMAKE_SOURCE_DIR}/scripts/versions.sh ${CMAKE_SOURCE_DIR}/scripts/mbedtls_config.h)
# The signature code's and libcurl's mbed TLS, with its headers. A static
# link resolves from left to right, so each archive is a target that names
# the ones it needs (TLS needs X.509, which needs crypto): the link line then
# puts every user before its archives, wherever the users come from.
set(dependency "")
foreach(lib mbedcrypto mbedx509 mbedtls)
  add_library(update_lib${lib} STATIC IMPORTED)
  set_target_properties(update_lib${lib} PROPERTIES
    IMPORTED_LOCATION ${UPDATE_MBEDTLS_PREFIX}/lib/lib${lib}.a
    INTERFACE_LINK_LIBRARIES "${dependency}")
  set(dependency update_lib${lib})
endforeach()
add_library(update_mbedtls INTERFACE)
target_include_directories(update_mbedtls SYSTEM INTERFACE ${UPDATE_MBEDTLS_PREFIX}/include)
target_link_libraries(update_mbedtls INTERFACE update_libmbedtls)
