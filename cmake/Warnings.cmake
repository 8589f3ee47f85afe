# Every project target calls pellicor_warnings(target).
function(pellicor_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual)
endfunction()
