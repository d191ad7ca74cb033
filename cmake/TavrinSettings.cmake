# Every target links tavrin_settings: one place for the language level, warnings and Qt defines.
add_library(tavrin_settings INTERFACE)
target_compile_features(tavrin_settings INTERFACE cxx_std_20)
target_compile_options(tavrin_settings INTERFACE
    -Wall -Wextra -Wnon-virtual-dtor -Woverloaded-virtual)
target_compile_definitions(tavrin_settings INTERFACE
    QT_NO_FOREACH
    QT_USE_QSTRINGBUILDER
    QT_DISABLE_DEPRECATED_BEFORE=0x060400)

# CI turns warnings into errors so that none lands; a user's build with another compiler still
# succeeds.
option(TAVRIN_WERROR "Treat compiler warnings as errors" OFF)
if(TAVRIN_WERROR)
    target_compile_options(tavrin_settings INTERFACE -Werror)
endif()

# Objects that belong to one thread stop the program when called from another (see
# engine/ownerthread.h): on in debug builds and in CI's sanitizer builds.
if(CMAKE_BUILD_TYPE STREQUAL "Debug")
    set(tavrin_thread_checks_default ON)
else()
    set(tavrin_thread_checks_default OFF)
endif()
option(TAVRIN_THREAD_CHECKS "Check that single-thread objects are called from their own thread"
    ${tavrin_thread_checks_default})
if(TAVRIN_THREAD_CHECKS)
    target_compile_definitions(tavrin_settings INTERFACE TAVRIN_THREAD_CHECKS)
endif()

if(TAVRIN_SANITIZE)
    target_compile_options(tavrin_settings INTERFACE
        -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    target_link_options(tavrin_settings INTERFACE -fsanitize=address,undefined)
endif()

if(TAVRIN_TSAN)
    if(TAVRIN_SANITIZE)
        message(FATAL_ERROR "TAVRIN_TSAN and TAVRIN_SANITIZE cannot be combined")
    endif()
    target_compile_options(tavrin_settings INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
    target_link_options(tavrin_settings INTERFACE -fsanitize=thread)
endif()

if(TAVRIN_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "TAVRIN_FUZZ needs clang (-DCMAKE_CXX_COMPILER=clang++)")
    endif()
    # Libraries get coverage instrumentation; the fuzz executables add the libFuzzer main.
    target_compile_options(tavrin_settings INTERFACE -fsanitize=fuzzer-no-link)
endif()
