# The framework, compiled once for the whole program, in three layers so that each program compiles only
# the modules it links:
#
#   tolvo_juce_io   core, events, data structures, audio basics and audio formats: what the doors that
#                   read outside files need (the fuzz targets link nothing more)
#   tolvo_juce_gui  graphics, windows and the extra components, on the layer below
#   tolvo_juce      the whole framework the instrument runs: plug-in processors, audio devices, the
#                   audio utilities and DSP, on the layers below
#
# Targets link a layer, never the module targets themselves, so each module is compiled exactly once,
# with the framework-wide switches below.
include(TolvoSharedObjects)
find_package(PkgConfig REQUIRED)
# Debian's framework leaves out its bundled codecs and image libraries; they come from the system.
pkg_check_modules(TOLVO_SYSTEM_CODECS REQUIRED IMPORTED_TARGET GLOBAL
    flac ogg vorbis vorbisenc vorbisfile libpng libjpeg zlib)

# tolvo_add_framework_modules(<target> <module>...): compiles the given modules into <target>, with their
# include folders, switches and system libraries, but not the modules they depend on (the framework's
# own module targets would bring those along and compile them again).
function(tolvo_add_framework_modules target)
    foreach(module IN LISTS ARGN)
        get_target_property(sources ${module} INTERFACE_SOURCES)
        target_sources(${target} PRIVATE ${sources})
        foreach(property INCLUDE_DIRECTORIES COMPILE_DEFINITIONS COMPILE_OPTIONS COMPILE_FEATURES)
            get_target_property(values ${module} INTERFACE_${property})
            if(values)
                set_property(TARGET ${target} APPEND PROPERTY ${property} "${values}")
                set_property(TARGET ${target} APPEND PROPERTY INTERFACE_${property} "${values}")
            endif()
        endforeach()
        get_target_property(libraries ${module} INTERFACE_LINK_LIBRARIES)
        foreach(library IN LISTS libraries)
            string(REGEX REPLACE "^juce::" "" name "${library}")
            set(is_module FALSE)
            if(TARGET ${name})
                get_target_property(module_path ${name} INTERFACE_JUCE_MODULE_PATH)
                if(module_path)
                    set(is_module TRUE)
                endif()
            endif()
            if(NOT is_module)
                target_link_libraries(${target} PUBLIC ${library})
            endif()
        endforeach()
    endforeach()
endfunction()

function(tolvo_framework_layer target)
    add_library(${target} STATIC)
    tolvo_add_framework_modules(${target} ${ARGN})
    # The module headers are the framework's: included as system headers so our warnings stay ours.
    get_target_property(includes ${target} INTERFACE_INCLUDE_DIRECTORIES)
    set_property(TARGET ${target} PROPERTY INTERFACE_INCLUDE_DIRECTORIES "")
    target_include_directories(${target} SYSTEM INTERFACE ${includes})
    tolvo_inside_shared_objects(${target})
endfunction()

tolvo_framework_layer(tolvo_juce_io juce_core juce_events juce_data_structures juce_audio_basics juce_audio_formats)
target_link_libraries(tolvo_juce_io PUBLIC juce::juce_recommended_config_flags PkgConfig::TOLVO_SYSTEM_CODECS)
target_compile_definitions(tolvo_juce_io
    PUBLIC
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=0
        JUCE_VST3_CAN_REPLACE_VST2=0
        JUCE_USE_FLAC=1
        JUCE_USE_OGGVORBIS=1
        # MP3 comes from the system's decoders through the doors' own formats: mpg123 outside
        # Windows, Media Foundation on Windows (the framework's Windows Media reader is not built
        # with MinGW). The framework's own MP3 reader stays out.
        JUCE_USE_MP3AUDIOFORMAT=0
        $<$<PLATFORM_ID:Windows>:JUCE_USE_WINDOWS_MEDIA_FORMAT=0>
        JUCE_INCLUDE_FLAC_CODE=0
        JUCE_INCLUDE_OGGVORBIS_CODE=0
        JUCE_INCLUDE_ZLIB_CODE=0
        JUCE_INCLUDE_PNGLIB_CODE=0
        JUCE_INCLUDE_JPEGLIB_CODE=0
        JUCE_MODAL_LOOPS_PERMITTED=1)
# The message loop below the windows is compiled without the extra components: on Windows that only
# skips offering key events to embedded ActiveX controls, of which the instrument has none.

tolvo_framework_layer(tolvo_juce_gui juce_graphics juce_gui_basics juce_gui_extra)
target_link_libraries(tolvo_juce_gui PUBLIC tolvo_juce_io)

tolvo_framework_layer(tolvo_juce juce_audio_processors juce_audio_devices juce_audio_utils juce_dsp)
target_link_libraries(tolvo_juce PUBLIC tolvo_juce_gui)
# JACK on Linux, in the device layer alone (nothing else reads the switch). The framework opens libjack
# when the program starts, so it still runs where JACK is not installed and simply offers no JACK.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    # The client's name in JACK's patchbays is the instrument's.
    set_property(SOURCE "${JUCE_MODULES_DIR}/juce_audio_devices/juce_audio_devices.cpp"
        APPEND PROPERTY COMPILE_DEFINITIONS JUCE_JACK=1 JUCE_JACK_CLIENT_NAME="Tolvo")
endif()
