# Install rules, the Debian package and its test. Included at the very end of
# CMakeLists.txt, so every program target exists by now: each rule is for what
# this build has (a headless build installs the command-line tool alone).
#
#   DESTDIR=/tmp/stage cmake --install build/release --prefix /usr
#   cmake --build build/release --target package     # the .deb, in build/release

include (GNUInstallDirs)

set (KARVELL_PACKAGING_DIR "${CMAKE_SOURCE_DIR}/packaging/linux")
# Relative to the prefix, not CMAKE_INSTALL_LIBDIR: udev reads rules from
# /usr/lib/udev/rules.d and /usr/local/lib/udev/rules.d, never from the
# multiarch library folder.
set (KARVELL_UDEV_RULES_DIR "lib/udev/rules.d" CACHE STRING "Where the udev rule is installed (relative to the prefix, or absolute)")
set (KARVELL_APP_ID "io.github.karvell.Mk2Editor")

set (karvell_has_cli OFF)
set (karvell_has_editor OFF)
if (TARGET karvell-mk2)
    set (karvell_has_cli ON)
endif ()
if (TARGET karvell-mk2-editor)
    set (karvell_has_editor ON)
endif ()

# ---------------------------------------------------------------------------
# Programs and device access
if (karvell_has_cli)
    install (TARGETS karvell-mk2 RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif ()
if (karvell_has_editor)
    install (TARGETS karvell-mk2-editor RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif ()
if (karvell_has_cli OR karvell_has_editor)
    install (FILES "${KARVELL_PACKAGING_DIR}/70-karvell-mk2.rules" DESTINATION "${KARVELL_UDEV_RULES_DIR}")
endif ()

# ---------------------------------------------------------------------------
# The editor on the desktop: menu entry, icons, file types, software centres.
if (karvell_has_editor)
    install (FILES "${KARVELL_PACKAGING_DIR}/karvell-mk2-editor.desktop" DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    install (FILES "${KARVELL_PACKAGING_DIR}/karvell-mk2-editor.xml" DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages)
    install (FILES "${KARVELL_PACKAGING_DIR}/${KARVELL_APP_ID}.metainfo.xml" DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
    # <N>x<N>/apps/karvell-mk2-editor.png for each size, rendered by the art
    # tool as a build step of the UI layer. OPTIONAL: a build without the art
    # step still installs the rest.
    install (DIRECTORY "${CMAKE_BINARY_DIR}/generated/art/icons/" DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor
             OPTIONAL FILES_MATCHING PATTERN "karvell-mk2-editor.png")
    # A package leaves the caches to dpkg's triggers; a direct install into
    # the live system refreshes them itself, so that the file types work at once.
    install (CODE "
        if (NOT DEFINED ENV{DESTDIR})
            set (share \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}\")
            foreach (step IN ITEMS \"update-mime-database;\${share}/mime\"
                                   \"update-desktop-database;-q;\${share}/applications\"
                                   \"gtk-update-icon-cache;-q;-t;\${share}/icons/hicolor\")
                list (POP_FRONT step tool)
                find_program (karvell_cache_tool \${tool})
                if (karvell_cache_tool)
                    execute_process (COMMAND \${karvell_cache_tool} \${step})
                endif ()
                unset (karvell_cache_tool CACHE)
                unset (karvell_cache_tool)
            endforeach ()
        endif ()")
endif ()

# ---------------------------------------------------------------------------
# The command line's man page, written by help2man from the program's own
# help texts, and its bash completion.
if (karvell_has_cli)
    find_program (KARVELL_HELP2MAN help2man)
    if (KARVELL_HELP2MAN)
        set (karvell_man_dir "${CMAKE_BINARY_DIR}/generated/man")
        set (karvell_man_page "${karvell_man_dir}/karvell-mk2.1.gz")
        # The program runs at build time; a sanitizer build must not fail on a leak report.
        set (karvell_run_env ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0)
        add_custom_command (
            OUTPUT "${karvell_man_page}"
            COMMAND ${CMAKE_COMMAND} -E make_directory "${karvell_man_dir}"
            COMMAND ${karvell_run_env} bash "${KARVELL_PACKAGING_DIR}/karvell-mk2-man-commands.sh"
                    $<TARGET_FILE:karvell-mk2> "${karvell_man_dir}/commands.h2m"
            COMMAND ${karvell_run_env} ${KARVELL_HELP2MAN} --no-info
                    "--include=${KARVELL_PACKAGING_DIR}/karvell-mk2.h2m" "--include=${karvell_man_dir}/commands.h2m"
                    "--output=${karvell_man_dir}/karvell-mk2.1" $<TARGET_FILE:karvell-mk2>
            # Compressed as Debian installs man pages; -n keeps the file the same for the same input.
            COMMAND gzip -9nf "${karvell_man_dir}/karvell-mk2.1"
            DEPENDS karvell-mk2 "${KARVELL_PACKAGING_DIR}/karvell-mk2-man-commands.sh" "${KARVELL_PACKAGING_DIR}/karvell-mk2.h2m"
            COMMENT "Writing the man page of karvell-mk2"
            VERBATIM)
        add_custom_target (karvell_man_page ALL DEPENDS "${karvell_man_page}")
        install (FILES "${karvell_man_page}" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    else ()
        message (WARNING "help2man not found: karvell-mk2 gets no man page (scripts/setup.sh installs it)")
    endif ()

    install (FILES "${KARVELL_PACKAGING_DIR}/karvell-mk2.bash-completion"
             DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME karvell-mk2)
endif ()

# ---------------------------------------------------------------------------
# The Debian package: `cpack` or the `package` target.
if (karvell_has_editor)
    set (CPACK_PACKAGE_NAME karvell-mk2-editor)
    set (CPACK_PACKAGE_DESCRIPTION_SUMMARY "editor for the Karvell Mk2 amp modeller")
    string (CONCAT CPACK_PACKAGE_DESCRIPTION
        "Edits a Karvell Mk2, a USB guitar amp modeller and effects unit, live in both\n"
        "directions: presets, footswitch assignments, global settings, amp models,\n"
        "cabinet impulse responses, backups and firmware updates. The karvell-mk2\n"
        "command scripts the same unit from the shell. A demo mode works against a\n"
        "simulated unit. A udev rule gives the user at the desk access to the unit.")
else ()
    # A headless build has the command-line tool only, and says so.
    set (CPACK_PACKAGE_NAME karvell-mk2)
    set (CPACK_PACKAGE_DESCRIPTION_SUMMARY "command-line tool for the Karvell Mk2 amp modeller")
    string (CONCAT CPACK_PACKAGE_DESCRIPTION
        "karvell-mk2 scripts a Karvell Mk2, a USB guitar amp modeller and effects unit,\n"
        "from the shell: backups and restores, presets to and from files, parameters,\n"
        "amp models, cabinet impulse responses and firmware updates. A demo mode\n"
        "works against a simulated unit. A udev rule gives the user at the desk\n"
        "access to the unit.")
endif ()
set (CPACK_GENERATOR DEB)
set (CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set (CPACK_PACKAGE_VENDOR "Karvell Mk2 Editor developers")
set (CPACK_PACKAGE_CONTACT "Karvell Mk2 Editor developers <maintainers@karvell-mk2-editor.invalid>")
set (CPACK_STRIP_FILES ON)
set (CPACK_DEBIAN_FILE_NAME DEB-DEFAULT) # karvell-mk2-editor_<version>_<arch>.deb
set (CPACK_DEBIAN_PACKAGE_SECTION sound)
set (CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The shared libraries the programs link (hidapi, freetype, libpng, the C
# runtime...) come from dpkg-shlibdeps; listed here is what it cannot see:
# JUCE opens the X11 libraries with dlopen, and finds its fonts through
# fontconfig's configuration file.
set (CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if (karvell_has_editor)
    set (CPACK_DEBIAN_PACKAGE_DEPENDS
         "libx11-6, libxext6, libxcursor1, libxinerama1, libxrandr2, libxrender1, fontconfig-config, fonts-dejavu-core")
endif ()
# Only to apply the udev rule to a unit already plugged in; dpkg's triggers
# handle the desktop, MIME, icon and man page caches.
set (CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${KARVELL_PACKAGING_DIR}/debian/postinst;${KARVELL_PACKAGING_DIR}/debian/postrm")
set (CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# `package_source`: the tree without build folders and history.
set (CPACK_SOURCE_GENERATOR TXZ)
set (CPACK_SOURCE_PACKAGE_FILE_NAME "karvell-mk2-editor-${PROJECT_VERSION}")
set (CPACK_SOURCE_IGNORE_FILES "/\\.git(/|$)" "^${CMAKE_SOURCE_DIR}/build(/|$)")
include (CPack)

# ---------------------------------------------------------------------------
# The test: installs into a staging folder, builds the package and checks both.
# Not in sanitizer builds, whose programs nobody packages.
if (TARGET karvell_tests AND NOT KARVELL_ASAN AND NOT KARVELL_TSAN AND (karvell_has_cli OR karvell_has_editor))
    add_test (NAME packaging
              COMMAND bash "${CMAKE_SOURCE_DIR}/Tests/Packaging/packaging_test.sh"
              WORKING_DIRECTORY "${CMAKE_BINARY_DIR}")
    set_tests_properties (packaging PROPERTIES
        TIMEOUT 300
        ENVIRONMENT "KARVELL_BUILD_DIR=${CMAKE_BINARY_DIR};KARVELL_SOURCE_DIR=${CMAKE_SOURCE_DIR};KARVELL_VERSION=${PROJECT_VERSION};KARVELL_APP_ID=${KARVELL_APP_ID};KARVELL_PACKAGE=${CPACK_PACKAGE_NAME};KARVELL_HAS_CLI=${karvell_has_cli};KARVELL_HAS_EDITOR=${karvell_has_editor};KARVELL_HAS_MAN=$<BOOL:${KARVELL_HELP2MAN}>;KARVELL_UDEV_RULES_DIR=${KARVELL_UDEV_RULES_DIR}")
endif ()
