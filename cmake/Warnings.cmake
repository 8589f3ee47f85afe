# Every project target calls pellicor_warnings(target). Our own code builds
# without warnings, so a new one fails the build; code from elsewhere (system
# libraries, generated Qt sources) is not compiled with these flags.
option(PELLICOR_WERROR "Treat warnings in our own code as errors" ON)
function(pellicor_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual)
  if(PELLICOR_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
