# The framework, compiled once for the whole program: every module the processor, editor, spectrum
# view, application and tools need, with the framework-wide switches in one place. Targets above it
# link `tolvo_juce` and never the module targets themselves, so each module is compiled exactly once.
find_package(PkgConfig REQUIRED)
# Debian's framework leaves out its bundled codecs and image libraries; they come from the system.
pkg_check_modules(TOLVO_SYSTEM_CODECS REQUIRED IMPORTED_TARGET GLOBAL
    flac ogg vorbis vorbisenc vorbisfile libpng libjpeg zlib)

add_library(tolvo_juce STATIC)
target_link_libraries(tolvo_juce
    PRIVATE
        juce::juce_audio_utils
        juce::juce_dsp
    PUBLIC
        juce::juce_recommended_config_flags
        PkgConfig::TOLVO_SYSTEM_CODECS)
target_compile_definitions(tolvo_juce
    PUBLIC
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=0
        JUCE_VST3_CAN_REPLACE_VST2=0
        JUCE_USE_FLAC=1
        JUCE_USE_OGGVORBIS=1
        # MP3 comes from the system's decoders through the processor's own formats: mpg123 outside
        # Windows, Media Foundation on Windows (the framework's Windows Media reader is not built
        # with MinGW). The framework's own MP3 reader stays out.
        JUCE_USE_MP3AUDIOFORMAT=0
        $<$<PLATFORM_ID:Windows>:JUCE_USE_WINDOWS_MEDIA_FORMAT=0>
        JUCE_INCLUDE_FLAC_CODE=0
        JUCE_INCLUDE_OGGVORBIS_CODE=0
        JUCE_INCLUDE_ZLIB_CODE=0
        JUCE_INCLUDE_PNGLIB_CODE=0
        JUCE_INCLUDE_JPEGLIB_CODE=0
        JUCE_MODAL_LOOPS_PERMITTED=1
    INTERFACE
        $<TARGET_PROPERTY:tolvo_juce,COMPILE_DEFINITIONS>)
# JACK on Linux, in the device layer alone (nothing else reads the switch). The framework opens libjack
# when the program starts, so it still runs where JACK is not installed and simply offers no JACK.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    # The client's name in JACK's patchbays is the instrument's.
    set_property(SOURCE "${JUCE_MODULES_DIR}/juce_audio_devices/juce_audio_devices.cpp"
        APPEND PROPERTY COMPILE_DEFINITIONS JUCE_JACK=1 JUCE_JACK_CLIENT_NAME="Tolvo")
endif()

# The module headers are the framework's: included as system headers so our warnings stay ours.
target_include_directories(tolvo_juce SYSTEM INTERFACE $<TARGET_PROPERTY:tolvo_juce,INCLUDE_DIRECTORIES>)
set_target_properties(tolvo_juce PROPERTIES
    POSITION_INDEPENDENT_CODE TRUE
    VISIBILITY_INLINES_HIDDEN TRUE
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden)
