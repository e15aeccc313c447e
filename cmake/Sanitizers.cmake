# Optional sanitizer build of every target of this tree:
#   -DLUMBRELLE_SANITIZE=address,undefined   (AddressSanitizer with LeakSanitizer, UBSan)
#   -DLUMBRELLE_SANITIZE=thread              (ThreadSanitizer)
# Used by `make sanitize`, each in its own build folder. Only our own code is
# instrumented; Qt, chmlib and GoogleTest come from the system uninstrumented.
set(LUMBRELLE_SANITIZE "" CACHE STRING
    "Sanitizers for our targets: address,undefined | thread | empty for none")

if(LUMBRELLE_SANITIZE)
    set(_lumbrelle_san_flags -fsanitize=${LUMBRELLE_SANITIZE} -fno-omit-frame-pointer)
    if(LUMBRELLE_SANITIZE MATCHES "undefined")
        # A UBSan finding must fail the test that triggered it, not scroll past
        # as a line of output.
        list(APPEND _lumbrelle_san_flags -fno-sanitize-recover=undefined)
    endif()
    if(LUMBRELLE_SANITIZE MATCHES "address|thread" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        # GCC's extra instrumentation makes its flow analysis report
        # -Wmaybe-uninitialized and -Wstringop-* where the plain build does
        # not; the plain build keeps those warnings as errors.
        list(APPEND _lumbrelle_san_flags -Wno-error=maybe-uninitialized -Wno-error=stringop-overflow)
    endif()
    add_compile_options(${_lumbrelle_san_flags})
    add_link_options(-fsanitize=${LUMBRELLE_SANITIZE})
    message(STATUS "Sanitizers: ${LUMBRELLE_SANITIZE}")
endif()

# The libFuzzer build (clang only, see fuzz/): coverage instrumentation of all
# our code, so the fuzzers see the paths they reach inside the libraries; the
# fuzz targets themselves link -fsanitize=fuzzer. Used with
# LUMBRELLE_SANITIZE=address,undefined by fuzz/run_fuzzers.sh.
option(LUMBRELLE_FUZZ "Build the libFuzzer targets in fuzz/ (clang)" OFF)
if(LUMBRELLE_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "LUMBRELLE_FUZZ needs clang: -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang")
    endif()
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()
