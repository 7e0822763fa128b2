# Compiler settings for all code of this tree: strict warnings, optional sanitizers.

if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
    set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "Build type" FORCE)
endif()

add_compile_options(
    -Wall -Wextra -Werror
    -Wshadow -Wnon-virtual-dtor -Wcast-align -Woverloaded-virtual -Wformat=2
    -Wimplicit-fallthrough -Wmissing-declarations)

set(TESSALY_SANITIZE "" CACHE STRING "Comma-separated sanitizers to build with (address,undefined or thread)")
if(TESSALY_SANITIZE)
    add_compile_options(-fsanitize=${TESSALY_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=${TESSALY_SANITIZE})
    # A connection point is reached through IConnectionPoint in the layout of its locator base (slot for slot,
    # not by type), which the dynamic-type check reports wherever connection points are called.
    if(TESSALY_SANITIZE MATCHES "undefined")
        add_compile_options(-fno-sanitize=vptr)
    endif()
endif()

# The fuzz build (fuzz/): every library instrumented for libFuzzer's coverage and checked by the address and
# undefined-behaviour sanitizers; the targets link libFuzzer's driver. The normal build replays the corpora.
option(TESSALY_FUZZ "Build the fuzz targets of fuzz/ with libFuzzer (needs clang)" OFF)
if(TESSALY_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR NOT CMAKE_C_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "TESSALY_FUZZ needs clang: configure with the preset fuzz, or set "
                            "CMAKE_C_COMPILER=clang and CMAKE_CXX_COMPILER=clang++")
    endif()
    if(TESSALY_SANITIZE)
        message(FATAL_ERROR "TESSALY_FUZZ brings its own sanitizers: leave TESSALY_SANITIZE empty")
    endif()
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                        -fno-sanitize-recover=undefined -fno-sanitize=vptr)
    # The tree is held free of GCC's warnings. Clang has these in other forms (its -Wcast-align, for one, fires
    # on every target, GCC's only where alignment is strict), which the tree is not written against.
    add_compile_options(-Wno-missing-braces -Wno-inconsistent-missing-override -Wno-cast-align
                        -Wno-sign-compare -Wno-format-nonliteral)
    add_link_options(-fsanitize=address,undefined)
endif()

# Executables and libraries land in one folder: it is the installation folder of a build tree.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bin")
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bin")
set(CMAKE_BUILD_RPATH_USE_ORIGIN ON)
set(CMAKE_BUILD_RPATH "$ORIGIN")
