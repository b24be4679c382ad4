// The public keys a build with package keys carries (PEM texts, generated
// from the files the build names); defined only in such a build.
#pragma once

#include <cstddef>

extern const char *const g_apszPackageKeys[];
extern const size_t g_ulPackageKeyCount;
