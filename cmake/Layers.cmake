# The layers' build steps: data made at build time by the tools in Tools/ and
# embedded in a layer. Included by CMakeLists.txt after the layer libraries exist.

# ---------------------------------------------------------------------------
# Built-in amp models: 26 amp-model data files embedded in the device library.
# By default the build's own stand-ins, written by karvell_ampgen (Tools/);
# KARVELL_AMP_MODEL_DIR names a folder of supplied files instead: a
# manifest.txt with one line per amp-list position, "<position> <file name>
# <display name>", and the files it names.
set (KARVELL_AMP_MODEL_DIR "" CACHE PATH "Folder of supplied amp-model files with their manifest.txt (empty: the generated stand-ins)")

if (TARGET veltrinox_device)
    # The tool writes through the device library's data-file writer, but the
    # library embeds the tool's output: so the tool links its own build of the
    # library's sources, without the embedded data.
    file (GLOB_RECURSE karvell_ampgen_support_sources CONFIGURE_DEPENDS
          "${CMAKE_SOURCE_DIR}/Source/Protocol/*.cpp"
          "${CMAKE_SOURCE_DIR}/Source/Files/*.cpp"
          "${CMAKE_SOURCE_DIR}/Source/Catalogue/*.cpp")
    list (FILTER karvell_ampgen_support_sources EXCLUDE REGEX "/EmbeddedAmpModels\\.cpp$")
    add_library (karvell_ampgen_support STATIC EXCLUDE_FROM_ALL ${karvell_ampgen_support_sources})
    target_include_directories (karvell_ampgen_support PUBLIC "${CMAKE_SOURCE_DIR}/Source")
    target_link_libraries (karvell_ampgen_support PUBLIC karvell_juce PkgConfig::HIDAPI)

    add_executable (karvell_ampgen "${CMAKE_SOURCE_DIR}/Tools/AmpModelGenerator.cpp")
    target_compile_options (karvell_ampgen PRIVATE ${KARVELL_WARNINGS})
    target_link_libraries (karvell_ampgen PRIVATE karvell_ampgen_support)

    # Sanitizer builds run the tool too; a leak report must not fail the build.
    set (karvell_ampgen_run ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 $<TARGET_FILE:karvell_ampgen>)
    set (karvell_amp_model_cpp "${CMAKE_BINARY_DIR}/generated/EmbeddedAmpModelData.cpp")

    if (KARVELL_AMP_MODEL_DIR)
        # Every file of the folder is an input: a changed file re-embeds, and
        # an added or removed one re-globs.
        file (GLOB karvell_amp_model_inputs CONFIGURE_DEPENDS "${KARVELL_AMP_MODEL_DIR}/*")
        set (karvell_amp_model_folder "${KARVELL_AMP_MODEL_DIR}")
        set (karvell_amp_model_kind supplied)
    else ()
        set (karvell_amp_model_folder "${CMAKE_BINARY_DIR}/generated/AmpModels")
        add_custom_command (
            OUTPUT "${karvell_amp_model_folder}/manifest.txt"
            COMMAND ${CMAKE_COMMAND} -E make_directory "${karvell_amp_model_folder}"
            COMMAND ${karvell_ampgen_run} generate "${karvell_amp_model_folder}"
            DEPENDS karvell_ampgen
            COMMENT "Generating the stand-in amp models"
            VERBATIM)
        set (karvell_amp_model_inputs "${karvell_amp_model_folder}/manifest.txt")
        set (karvell_amp_model_kind standins)
    endif ()

    add_custom_command (
        OUTPUT "${karvell_amp_model_cpp}"
        COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_BINARY_DIR}/generated"
        COMMAND ${karvell_ampgen_run} embed "${karvell_amp_model_folder}" "${karvell_amp_model_cpp}" ${karvell_amp_model_kind}
        DEPENDS karvell_ampgen ${karvell_amp_model_inputs}
        COMMENT "Embedding the amp models"
        VERBATIM)
    target_sources (veltrinox_device PRIVATE "${karvell_amp_model_cpp}")
endif ()

# ---------------------------------------------------------------------------
# The resampler's filter table, computed at build time by the same header the
# library would use: computing it at run time costs more than a conversion.
if (TARGET veltrinox_device)
    add_executable (karvell_resampler_table "${CMAKE_SOURCE_DIR}/Tools/ResamplerTableGenerator.cpp")
    target_compile_options (karvell_resampler_table PRIVATE ${KARVELL_WARNINGS})
    target_include_directories (karvell_resampler_table PRIVATE "${CMAKE_SOURCE_DIR}/Source")

    set (karvell_resampler_table_cpp "${CMAKE_BINARY_DIR}/generated/ResamplerTable.cpp")
    add_custom_command (
        OUTPUT "${karvell_resampler_table_cpp}"
        COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_BINARY_DIR}/generated"
        COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 $<TARGET_FILE:karvell_resampler_table> "${karvell_resampler_table_cpp}"
        DEPENDS karvell_resampler_table
        COMMENT "Generating the resampler's filter table"
        VERBATIM)
    target_sources (veltrinox_device PRIVATE "${karvell_resampler_table_cpp}")
    if (TARGET karvell_ampgen_support) # its own build of the library's sources
        target_sources (karvell_ampgen_support PRIVATE "${karvell_resampler_table_cpp}")
    endif ()
endif ()

# ---------------------------------------------------------------------------
# The editor's art, drawn at build time and embedded in the UI layer.
include ("${CMAKE_SOURCE_DIR}/cmake/Art.cmake")

# ---------------------------------------------------------------------------
# The bands of the pack's tall sheets, cut from the embedded pack.
include ("${CMAKE_SOURCE_DIR}/cmake/ImagePackBands.cmake")
