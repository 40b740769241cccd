# The programs built on the layer libraries. Included by CMakeLists.txt after
# the layers and the test executables exist.

# ---------------------------------------------------------------------------
# karvell-mk2: the command-line companion. It needs no GUI modules, so it is
# built in headless configurations too (and its tests run under the sanitizers).
file (GLOB_RECURSE karvell_cli_sources CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/Source/CLI/*.cpp")
if (karvell_cli_sources)
    add_executable (karvell-mk2 ${karvell_cli_sources})
    target_compile_options (karvell-mk2 PRIVATE ${KARVELL_WARNINGS})
    target_include_directories (karvell-mk2 PRIVATE "${CMAKE_SOURCE_DIR}/Source")
    target_compile_definitions (karvell-mk2 PRIVATE KARVELL_CLI_VERSION="${PROJECT_VERSION}")
    # A short-lived tool spends a good part of its run loading and relocating
    # the shared C++ runtime; linked in, it starts in about two thirds of the
    # time. Not under the sanitizers, whose runtimes must own operator new.
    if (NOT KARVELL_ASAN AND NOT KARVELL_TSAN AND NOT KARVELL_FUZZ)
        target_link_options (karvell-mk2 PRIVATE -static-libstdc++ -static-libgcc)
    endif ()
    foreach (layer IN ITEMS karvell_model karvell_virtual_unit karvell_amp_models veltrinox_device)
        if (TARGET ${layer}) # a layer without sources yet does not exist
            target_link_libraries (karvell-mk2 PRIVATE ${layer})
        endif ()
    endforeach ()

    # The CLI's tests run the built program as a subprocess.
    if (TARGET karvell_tests)
        target_compile_definitions (karvell_tests PRIVATE KARVELL_CLI_PATH="$<TARGET_FILE:karvell-mk2>")
        add_dependencies (karvell_tests karvell-mk2)
    endif ()
endif ()
