# Third-party libraries the tool calls: libcurl (easy interface) and Mini-XML.
# The host build takes them from Debian's -dev packages through pkg-config.
find_package(PkgConfig REQUIRED)
add_library(update_deps INTERFACE)
pkg_check_modules(UPDATE_MXML IMPORTED_TARGET mxml)
if(UPDATE_MXML_FOUND)
  target_link_libraries(update_deps INTERFACE PkgConfig::UPDATE_MXML)
endif()
pkg_check_modules(UPDATE_CURL IMPORTED_TARGET libcurl)
if(UPDATE_CURL_FOUND)
  target_link_libraries(update_deps INTERFACE PkgConfig::UPDATE_CURL)
endif()
