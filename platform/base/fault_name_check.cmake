# A check site naming a fault point that is not on the list must not compile,
# and the compiler must say why; a listed name must compile. Run with
# -DCXX=<compiler> -DSOURCE=<fault_name_check.cpp> -DINCLUDE=<source root>.
function(compile name result_var output_var)
  execute_process(
    COMMAND "${CXX}" -std=c++20 -fsyntax-only "-I${INCLUDE}" "-DFAULT_NAME=\"${name}\"" "${SOURCE}"
    RESULT_VARIABLE result
    OUTPUT_VARIABLE out
    ERROR_VARIABLE out)
  set(${result_var} "${result}" PARENT_SCOPE)
  set(${output_var} "${out}" PARENT_SCOPE)
endfunction()

compile("ReadFile" listed_result listed_output)
if(NOT listed_result EQUAL 0)
  message(FATAL_ERROR "a listed fault name does not compile:\n${listed_output}")
endif()

compile("ReadFiel" unlisted_result unlisted_output)
if(unlisted_result EQUAL 0)
  message(FATAL_ERROR "a fault name that is not on the list compiles")
endif()
if(NOT unlisted_output MATCHES "FaultNameIsNotInTheList")
  message(FATAL_ERROR "an unlisted fault name fails for another reason:\n${unlisted_output}")
endif()
