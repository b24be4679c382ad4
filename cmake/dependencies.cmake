# Third-party libraries the tool calls: libcurl (easy interface) and Mini-XML.
# The host build takes them from Debian's -dev packages through pkg-config.
find_package(PkgConfig REQUIRED)
add_library(update_deps INTERFACE)
foreach(dep mxml libcurl)
  string(TOUPPER ${dep} var)
  pkg_check_modules(UPDATE_${var} IMPORTED_TARGET ${dep})
  if(NOT UPDATE_${var}_FOUND)
    continue()
  endif()
  if(UPDATE_STATIC AND dep STREQUAL "libcurl")
    # Debian's libcurl cannot be linked statically (its TLS, LDAP and GSSAPI
    # dependencies ship no archives); the static build links the lean libcurl
    # over mbed TLS of the device build instead.
    message(STATUS "static build: Debian's libcurl skipped")
    continue()
  elseif(UPDATE_STATIC)
    # A static link takes the archives by name, with their own dependencies.
    target_include_directories(update_deps INTERFACE ${UPDATE_${var}_STATIC_INCLUDE_DIRS})
    target_link_libraries(update_deps INTERFACE ${UPDATE_${var}_STATIC_LIBRARIES})
  else()
    target_link_libraries(update_deps INTERFACE PkgConfig::UPDATE_${var})
  endif()
endforeach()
