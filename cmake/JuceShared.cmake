# The JUCE modules are compiled once, into one static library that every target of ours links. Two modules
# stay out of it: juce_opengl, which only the program's window uses (juce_opengl_module, linked by the program's
# library), and juce_dsp, which only a benchmark uses (juce_dsp_module); the test trees that never build those
# compile neither. Neither module changes how the others compile on Linux (no JUCE_MODULE_AVAILABLE_ test).
# Debian's juce_core forces the bundled codec code off, so the system codec libraries are linked here.
pkg_check_modules(JUCE_SYSLIBS REQUIRED IMPORTED_TARGET
    flac vorbis vorbisenc vorbisfile ogg zlib libpng libjpeg)

add_library(juce_shared STATIC)
target_link_libraries(juce_shared
    PRIVATE juce::juce_core juce::juce_events juce::juce_data_structures
            juce::juce_audio_basics juce::juce_audio_formats juce::juce_audio_devices
            juce::juce_audio_processors juce::juce_audio_utils
            juce::juce_graphics juce::juce_gui_basics juce::juce_gui_extra
    PUBLIC  juce::juce_recommended_config_flags)
# The codecs and curl serve JUCE's own sources only: linked, never on anyone else's include path.
target_link_libraries(juce_shared PRIVATE PkgConfig::JUCE_SYSLIBS)
target_compile_definitions(juce_shared PUBLIC
    JUCE_STANDALONE_APPLICATION=1
    JUCE_USE_CURL=1 JUCE_LOAD_CURL_SYMBOLS_LAZILY=0 JUCE_WEB_BROWSER=0
    JUCE_JACK=1 JUCE_ALSA=1
    JUCE_USE_FLAC=1 JUCE_USE_OGGVORBIS=1 JUCE_USE_MP3AUDIOFORMAT=1
    JUCE_DISPLAY_SPLASH_SCREEN=0 JUCE_MODAL_LOOPS_PERMITTED=1
    DONT_SET_USING_JUCE_NAMESPACE=1 JUCE_DONT_DECLARE_PROJECTINFO=1
    JUCE_PLUGINHOST_VST3=0 JUCE_PLUGINHOST_LV2=0)
target_compile_options(juce_shared PRIVATE -w)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
target_link_libraries(juce_shared PRIVATE PkgConfig::CURL)
# Re-export the modules' usage requirements (module defines and include folders) without their sources.
target_compile_definitions(juce_shared INTERFACE $<TARGET_PROPERTY:juce_shared,COMPILE_DEFINITIONS>)
target_include_directories(juce_shared SYSTEM INTERFACE $<TARGET_PROPERTY:juce_shared,INCLUDE_DIRECTORIES>)
set_target_properties(juce_shared PROPERTIES POSITION_INDEPENDENT_CODE ON)
if(NR_SANITIZE OR NR_FUZZ)
    # JUCE's FLAC reader shifts negative samples left (juce_FlacAudioFormat.cpp), which C++17 leaves
    # undefined and the sanitizer aborts on; every compiler in use shifts them as two's complement. The fuzz
    # build would otherwise stop on its own FLAC seed.
    target_compile_options(juce_shared PRIVATE -fno-sanitize=shift-base)
    # JUCE's MP3 decoder applies intensity stereo to the band after the last one when a frame's side
    # information says so (doIStereo in juce_MP3AudioFormat.cpp): it indexes one channel's 576 values past
    # their end into the next channel and the output block of the same decoder object. That object stays
    # whole and the frame decodes to noise, but the bounds check aborts on it; AddressSanitizer still guards
    # every access outside the object.
    target_compile_options(juce_shared PRIVATE -fno-sanitize=bounds)
endif()

# nr_juce_module_library(<target> <module>)
# One JUCE module on top of juce_shared, compiled once into a static library of its own: the module's own
# sources only (linking the module's CMake target would compile every module it depends on again), with
# juce_shared's settings, and the module's other link requirements (such as the GL library).
function(nr_juce_module_library target module)
    get_target_property(sources ${module} INTERFACE_SOURCES)
    get_target_property(deps ${module} INTERFACE_LINK_LIBRARIES)
    add_library(${target} STATIC ${sources})
    target_link_libraries(${target} PUBLIC juce_shared)
    foreach(dep IN LISTS deps)
        if(NOT dep MATCHES "^juce_")
            target_link_libraries(${target} PUBLIC ${dep})
        endif()
    endforeach()
    target_compile_definitions(${target} PUBLIC JUCE_MODULE_AVAILABLE_${module}=1)
    target_compile_options(${target} PRIVATE -w)
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
endfunction()
nr_juce_module_library(juce_opengl_module juce_opengl)
nr_juce_module_library(juce_dsp_module juce_dsp)
