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

# ---------------------------------------------------------------------------
# karvell-mk2-editor: the desktop editor. The application object is a
# library (tests link it); the executable adds only its entry point. The
# shell's parts that need no display are the karvell_shell layer.
set (KARVELL_UPDATE_URL "http://updates.karvell.invalid/veltrinox/karvell_mk2_latest_version.php"
     CACHE STRING "Update endpoint the editor asks for the latest version (KARVELL_MK2_UPDATE_URL overrides it at run time)")
set (KARVELL_SUPPORT_URL "https://karvell.invalid/support" CACHE STRING "Support page the editor's new-version notice links to")

if (TARGET karvell_shell)
    set_property (SOURCE "${CMAKE_SOURCE_DIR}/Source/Shell/UpdateCheck.cpp" APPEND PROPERTY COMPILE_DEFINITIONS
        KARVELL_UPDATE_URL="${KARVELL_UPDATE_URL}" KARVELL_SUPPORT_URL="${KARVELL_SUPPORT_URL}")
endif ()

if (KARVELL_GUI AND TARGET karvell_ui AND EXISTS "${CMAKE_SOURCE_DIR}/Source/VirtualUnit/VirtualUnitStore.h"
    AND EXISTS "${CMAKE_SOURCE_DIR}/Source/UI/MainComponent.cpp")
    file (GLOB karvell_app_sources CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/Source/App/*.cpp")
    list (FILTER karvell_app_sources EXCLUDE REGEX "/main\\.cpp$")
    add_library (karvell_app STATIC ${karvell_app_sources})
    target_compile_options (karvell_app PRIVATE ${KARVELL_WARNINGS})
    target_include_directories (karvell_app PUBLIC "${CMAKE_SOURCE_DIR}/Source")
    target_link_libraries (karvell_app PUBLIC karvell_ui karvell_shell karvell_model karvell_virtual_unit veltrinox_device)

    add_executable (karvell-mk2-editor "${CMAKE_SOURCE_DIR}/Source/App/main.cpp")
    target_compile_options (karvell-mk2-editor PRIVATE ${KARVELL_WARNINGS})
    target_link_libraries (karvell-mk2-editor PRIVATE karvell_app)

    if (TARGET karvell_gui_tests)
        target_link_libraries (karvell_gui_tests PRIVATE karvell_app)
        target_compile_definitions (karvell_gui_tests PRIVATE
            KARVELL_EDITOR_PATH="$<TARGET_FILE:karvell-mk2-editor>")
        add_dependencies (karvell_gui_tests karvell-mk2-editor)
        if (TARGET karvell-mk2)
            target_compile_definitions (karvell_gui_tests PRIVATE KARVELL_CLI_PATH="$<TARGET_FILE:karvell-mk2>")
            add_dependencies (karvell_gui_tests karvell-mk2)
        endif ()
    endif ()
endif ()
