# Code that ends up inside the plug-ins: they are shared objects, so what they contain must be position
# independent, and it exports nothing, so a plug-in binary shows only its entry points.
function(tolvo_inside_shared_objects target)
    set_target_properties(${target} PROPERTIES
        POSITION_INDEPENDENT_CODE TRUE
        VISIBILITY_INLINES_HIDDEN TRUE
        C_VISIBILITY_PRESET hidden
        CXX_VISIBILITY_PRESET hidden)
endfunction()
