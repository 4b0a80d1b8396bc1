// Whether this translation unit is built with AddressSanitizer, whichever
// compiler built it: gcc says so with a macro, clang answers __has_feature.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define DREL_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DREL_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef DREL_ADDRESS_SANITIZER
#define DREL_ADDRESS_SANITIZER 0
#endif
