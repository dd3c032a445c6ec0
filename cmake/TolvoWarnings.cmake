# Warnings for the project's own targets; they stay at zero.
function(tolvo_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow -Wconversion -Wno-sign-conversion
                                             -Wnon-virtual-dtor -Woverloaded-virtual -Wpedantic)
endfunction()

# The signal path must compute exactly what it says: no fast-math, no fused multiply-add contraction.
function(tolvo_exact_float target)
    target_compile_options(${target} PRIVATE -ffp-contract=off -fno-fast-math)
endfunction()
