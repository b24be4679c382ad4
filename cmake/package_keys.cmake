# Package keys. The signature code (update_sign) needs mbed TLS
# (update_mbedtls, the lean static 3.6 of cmake/dependencies.cmake). Only a
# build with keys links it into the tool (update_fetch then checks every
# package); the package builder and the unit tests link it always.
# It compiles against those headers in every build (never the system's).
target_include_directories(update_sign SYSTEM PRIVATE
                           $<TARGET_PROPERTY:update_mbedtls,INTERFACE_INCLUDE_DIRECTORIES>)

if(NOT UPDATE_PACKAGE_KEYS)
  return()
endif()

# Each key is checked when the build is configured, so that a build never
# carries a key the tool would refuse.
find_program(UPDATE_OPENSSL openssl REQUIRED)
set(UPDATE_KEY_SOURCE "// Generated from UPDATE_PACKAGE_KEYS; do not edit.\n#include \"fetch/package_keys.h\"\n\n")
string(APPEND UPDATE_KEY_SOURCE "const char *const g_apszPackageKeys[] = {\n")
set(count 0)
foreach(key ${UPDATE_PACKAGE_KEYS})
  get_filename_component(key ${key} ABSOLUTE)
  execute_process(COMMAND ${UPDATE_OPENSSL} pkey -pubin -in ${key} -noout -text
                  OUTPUT_VARIABLE text RESULT_VARIABLE rc ERROR_QUIET)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "UPDATE_PACKAGE_KEYS: ${key} is not a PEM public key")
  endif()
  string(REGEX MATCH "Public-Key: \\(([0-9]+) bit\\)" bits "${text}")
  set(bits ${CMAKE_MATCH_1})
  if(text MATCHES "NIST CURVE: P-256")
    set(kind "ECDSA P-256")
  elseif(text MATCHES "Modulus:" AND bits GREATER_EQUAL 2048)
    set(kind "RSA ${bits}")
  else()
    message(FATAL_ERROR "UPDATE_PACKAGE_KEYS: ${key} is neither an ECDSA P-256 key nor an RSA key of at least 2048 bits")
  endif()
  message(STATUS "Package key: ${key} (${kind})")
  file(READ ${key} pem)
  string(APPEND UPDATE_KEY_SOURCE "    R\"PEM(${pem})PEM\",\n")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${key})
  math(EXPR count "${count} + 1")
endforeach()
string(APPEND UPDATE_KEY_SOURCE "};\nconst size_t g_ulPackageKeyCount = ${count};\n")
set(UPDATE_KEY_FILE ${CMAKE_BINARY_DIR}/generated/package_keys.cpp)
file(CONFIGURE OUTPUT ${UPDATE_KEY_FILE} CONTENT "${UPDATE_KEY_SOURCE}" @ONLY)
target_sources(update_fetch PRIVATE ${UPDATE_KEY_FILE})
target_compile_definitions(update_fetch PRIVATE UPDATE_SIGNED_PACKAGES=1)
target_link_libraries(update_sign PUBLIC update_mbedtls)
