# Third-party libraries the tool calls: libcurl (easy interface) and Mini-XML.
# The host development build takes them from Debian's -dev packages through
# pkg-config. A fully static build (UPDATE_STATIC, always on for the device)
# links the lean libcurl over mbed TLS that scripts/build-curl-mbedtls.sh
# makes from Debian's curl source, with Debian's static Mini-XML of the
# target architecture.
#
# mbed TLS (HTTPS under that libcurl, and the package signature code in
# every build) is the lean static 3.6 that scripts/build-mbedtls.sh makes
# from Debian's mbedtls source, never Debian 12's 2.28 packages. Configuring
# builds it when the target's copy is missing or stale (as root on a fresh
# machine: it may add deb-src entries and run apt-get update).
add_library(update_deps INTERFACE)

include(${CMAKE_CURRENT_LIST_DIR}/mbedtls.cmake)

if(NOT UPDATE_STATIC)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(UPDATE_MXML IMPORTED_TARGET mxml)
  if(UPDATE_MXML_FOUND)
    target_link_libraries(update_deps INTERFACE PkgConfig::UPDATE_MXML)
  endif()
  pkg_check_modules(UPDATE_CURL IMPORTED_TARGET libcurl)
  if(UPDATE_CURL_FOUND)
    target_link_libraries(update_deps INTERFACE PkgConfig::UPDATE_CURL)
  endif()
  return()
endif()

set(UPDATE_CURL_PREFIX "${CMAKE_SOURCE_DIR}/build/deps/curl-${UPDATE_DEPS_TRIPLET}"
    CACHE PATH "Install prefix of the lean static libcurl over mbed TLS")
find_library(UPDATE_CURL_LIBRARY NAMES libcurl.a PATHS ${UPDATE_CURL_PREFIX}/lib
             NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
find_path(UPDATE_CURL_INCLUDE_DIR NAMES curl/curl.h PATHS ${UPDATE_CURL_PREFIX}/include
          NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT UPDATE_CURL_LIBRARY OR NOT UPDATE_CURL_INCLUDE_DIR)
  message(FATAL_ERROR "No lean static libcurl in ${UPDATE_CURL_PREFIX}; build it with: "
                      "scripts/build-curl-mbedtls.sh ${UPDATE_DEPS_TRIPLET} ${UPDATE_CURL_PREFIX}")
endif()

# Static archives of the target architecture only (never a shared fallback).
find_library(UPDATE_mxml_LIBRARY NAMES libmxml.a
             PATHS /usr/lib/${UPDATE_DEPS_TRIPLET} NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT UPDATE_mxml_LIBRARY)
  message(FATAL_ERROR "libmxml.a for ${UPDATE_DEPS_TRIPLET} not found "
                      "(scripts/packages/device.txt lists the packages)")
endif()

target_include_directories(update_deps SYSTEM INTERFACE ${UPDATE_CURL_INCLUDE_DIR})
# UPDATE_TLS_MBEDTLS: the version report names mbed TLS as the library gives it.
target_compile_definitions(update_deps INTERFACE CURL_STATICLIB UPDATE_TLS_MBEDTLS=1)
# libcurl needs mbed TLS and the threads (its resolver), Mini-XML the
# threads: as targets that say so, their archives come before what they need
# on any static link line, also when the signature code brings mbed TLS first.
add_library(update_libcurl STATIC IMPORTED)
set_target_properties(update_libcurl PROPERTIES IMPORTED_LOCATION ${UPDATE_CURL_LIBRARY}
                      INTERFACE_LINK_LIBRARIES "update_mbedtls;Threads::Threads")
add_library(update_libmxml STATIC IMPORTED)
set_target_properties(update_libmxml PROPERTIES IMPORTED_LOCATION ${UPDATE_mxml_LIBRARY}
                      INTERFACE_LINK_LIBRARIES Threads::Threads)
target_link_libraries(update_deps INTERFACE update_libcurl update_libmxml Threads::Threads)
