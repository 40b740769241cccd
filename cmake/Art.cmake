# The editor's art: drawn at build time by karvell_artrenderer (Tools/ArtRenderer/) and
# embedded in the UI layer as the image pack. Included from Layers.cmake.
#
# Outputs under ${CMAKE_BINARY_DIR}/generated/:
#   KarvellImagePack.bin     the rendered pack
#   art/*.png                every image of the pack
#   art/icons/<N>x<N>/apps/  the application icons
#   EmbeddedImagePack.cpp    embeds the pack (the rendered one, or KARVELL_IMAGE_PACK)
set (KARVELL_IMAGE_PACK "" CACHE FILEPATH "Supplied image pack to embed instead of the build's own art (empty: the rendered art)")

if (NOT KARVELL_GUI)
    return ()
endif ()

file (GLOB karvell_artrenderer_sources CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/Tools/ArtRenderer/*.cpp")
add_executable (karvell_artrenderer ${karvell_artrenderer_sources})
target_compile_options (karvell_artrenderer PRIVATE ${KARVELL_WARNINGS})
# The dial captions come from the panel layout table, a header of the
# catalogue: the tool reads it and links nothing of the device library.
target_include_directories (karvell_artrenderer PRIVATE "${CMAKE_SOURCE_DIR}/Source")
target_link_libraries (karvell_artrenderer PRIVATE karvell_juce)

# Sanitizer builds run the tool too; a leak report must not fail the build.
set (karvell_artrenderer_run ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 $<TARGET_FILE:karvell_artrenderer>)

# The art is drawn with these fonts (fonts-dejavu-core), read from their files.
set (KARVELL_ART_FONT_DIR "/usr/share/fonts/truetype/dejavu")
set (karvell_art_fonts "${KARVELL_ART_FONT_DIR}/DejaVuSans.ttf" "${KARVELL_ART_FONT_DIR}/DejaVuSans-Bold.ttf")
foreach (font IN LISTS karvell_art_fonts)
    if (NOT EXISTS "${font}")
        message (FATAL_ERROR "The art is drawn with ${font}, which is missing: install fonts-dejavu-core (scripts/setup.sh)")
    endif ()
endforeach ()

set (karvell_art_dir "${CMAKE_BINARY_DIR}/generated/art")
set (KARVELL_RENDERED_IMAGE_PACK "${CMAKE_BINARY_DIR}/generated/KarvellImagePack.bin")
set (karvell_art_images
    KarvellV2Body@2x.png GlobalTab@2x.png FootswitchesTab@2x.png AboutTab@2x.png
    KarVellLargeDialFilm@2x.png VeltrinoxFXDialsFilm@2x.png
    SwitchUp@2x.png SwitchCenter@2x.png SwitchDown@2x.png
    CloseOff.png CloseOn.png MaximizeOff.png MaximizeOn.png MinimizeOff.png MinimizeOn.png
    EffectsSectionReadoutBoxArrowLeftOff@2x.png EffectsSectionReadoutBoxArrowLeftOn@2x.png
    EffectsSectionReadoutBoxArrowRightOff@2x.png EffectsSectionReadoutBoxArrowRightOn@2x.png
    ListOff@2x.png ListOn@2x.png SaveOff@2x.png SaveOn@2x.png
    FXBlockOff@2x.png FXBlockOn@2x.png FXReadout@2x.png FXRedLine@2x.png
    NotAssigned.png Assigned.png Invert.png)
set (karvell_art_outputs "${KARVELL_RENDERED_IMAGE_PACK}")
foreach (image IN LISTS karvell_art_images)
    list (APPEND karvell_art_outputs "${karvell_art_dir}/${image}")
endforeach ()
foreach (size IN ITEMS 16 24 32 48 64 128 256)
    list (APPEND karvell_art_outputs "${karvell_art_dir}/icons/${size}x${size}/apps/karvell-mk2-editor.png")
endforeach ()

# Rerun only when the tool (its sources, the panel layout header) or the fonts change.
add_custom_command (
    OUTPUT ${karvell_art_outputs}
    COMMAND ${karvell_artrenderer_run} render "${karvell_art_dir}" "${KARVELL_RENDERED_IMAGE_PACK}" --fonts "${KARVELL_ART_FONT_DIR}"
    DEPENDS karvell_artrenderer ${karvell_art_fonts}
    COMMENT "Drawing the editor's art"
    VERBATIM)
add_custom_target (karvell_art ALL DEPENDS ${karvell_art_outputs})

# The pack the program carries: the rendered one, or a supplied one, which is
# checked first (each image present and at the size the layout needs).
if (KARVELL_IMAGE_PACK)
    get_filename_component (karvell_embedded_pack "${KARVELL_IMAGE_PACK}" ABSOLUTE)
    if (NOT EXISTS "${karvell_embedded_pack}" OR IS_DIRECTORY "${karvell_embedded_pack}")
        message (FATAL_ERROR "KARVELL_IMAGE_PACK: no such file: ${karvell_embedded_pack}")
    endif ()
    set (karvell_pack_checked "${CMAKE_BINARY_DIR}/generated/SuppliedImagePack.checked")
    add_custom_command (
        OUTPUT "${karvell_pack_checked}"
        COMMAND ${karvell_artrenderer_run} verify "${karvell_embedded_pack}"
        COMMAND ${CMAKE_COMMAND} -E touch "${karvell_pack_checked}"
        DEPENDS karvell_artrenderer "${karvell_embedded_pack}"
        COMMENT "Checking the supplied image pack"
        VERBATIM)
    set (karvell_embed_depends "${karvell_embedded_pack}" "${karvell_pack_checked}")
else ()
    set (karvell_embedded_pack "${KARVELL_RENDERED_IMAGE_PACK}")
    set (karvell_embed_depends "${KARVELL_RENDERED_IMAGE_PACK}")
endif ()
# The path goes into an assembler string.
if (karvell_embedded_pack MATCHES "[\"\\\\\n]")
    message (FATAL_ERROR "The image pack's path must not contain quotes, backslashes or line breaks: ${karvell_embedded_pack}")
endif ()

# Embedded with the assembler's .incbin: no multi-megabyte array for the
# compiler to parse, so embedding costs well under a second. (ccache does not
# cache a source with .incbin, so a changed pack is always picked up.)
if (TARGET karvell_ui)
    set (karvell_embedded_pack_cpp "${CMAKE_BINARY_DIR}/generated/EmbeddedImagePack.cpp")
    file (CONFIGURE OUTPUT "${karvell_embedded_pack_cpp}" @ONLY CONTENT [=[
// Generated by cmake/Art.cmake: embeds @karvell_embedded_pack@.
#include "UI/EmbeddedImagePack.h"

extern "C" const uint8_t karvellImagePackBegin[];
extern "C" const uint8_t karvellImagePackEnd[];

__asm__ (".section .rodata.karvell_image_pack,\"a\",@progbits\n"
         ".balign 16\n"
         ".globl karvellImagePackBegin\n"
         ".hidden karvellImagePackBegin\n"
         "karvellImagePackBegin:\n"
         ".incbin \"@karvell_embedded_pack@\"\n"
         ".globl karvellImagePackEnd\n"
         ".hidden karvellImagePackEnd\n"
         "karvellImagePackEnd:\n"
         ".byte 0\n"
         ".previous\n");

namespace KarvellMk2
{
const uint8_t* embeddedImagePackData() noexcept { return karvellImagePackBegin; }
size_t embeddedImagePackSize() noexcept { return (size_t) (karvellImagePackEnd - karvellImagePackBegin); }
} // namespace KarvellMk2
]=])
    set_source_files_properties ("${karvell_embedded_pack_cpp}" PROPERTIES OBJECT_DEPENDS "${karvell_embed_depends}")
    target_sources (karvell_ui PRIVATE "${karvell_embedded_pack_cpp}")
    add_dependencies (karvell_ui karvell_art)
endif ()

# The art's tests read the rendered pack; the test target is made after the
# layers, so it is wired up at the end of the directory.
function (karvell_art_attach_tests)
    if (TARGET karvell_gui_tests)
        target_compile_definitions (karvell_gui_tests PRIVATE KARVELL_RENDERED_IMAGE_PACK="${KARVELL_RENDERED_IMAGE_PACK}")
        add_dependencies (karvell_gui_tests karvell_art)
    endif ()
endfunction ()
cmake_language (DEFER CALL karvell_art_attach_tests)
