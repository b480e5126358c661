# Warnings stay at zero in our own code; third-party headers come in as system includes.
function(kavrel_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter)
endfunction()
