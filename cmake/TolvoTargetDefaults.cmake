# The settings every target of ours shares, given in one call after the target is declared:
#
#   tolvo_target_defaults(<target> [INSTRUMENT] [EXACT_FLOAT])
#
#   (always)      the warnings that stay at zero
#   INSTRUMENT    a library of the instrument, one folder under src/: its headers are included by
#                 folder ("voice/ReedBoreVoice.h"), and it may end up inside the plug-ins, so it is
#                 position independent and exports nothing
#   EXACT_FLOAT   on the signal path: the arithmetic exactly as written
include(TolvoWarnings)
include(TolvoSharedObjects)

function(tolvo_target_defaults target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "INSTRUMENT;EXACT_FLOAT" "" "")
    if(arg_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "tolvo_target_defaults(${target}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
    endif()
    tolvo_warnings(${target})
    if(arg_INSTRUMENT)
        # Found from this file: the Windows build is a project of its own around the tree.
        get_filename_component(source_tree "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../src" ABSOLUTE)
        target_include_directories(${target} PUBLIC "${source_tree}")
        tolvo_inside_shared_objects(${target})
    endif()
    if(arg_EXACT_FLOAT)
        tolvo_exact_float(${target})
    endif()
endfunction()
