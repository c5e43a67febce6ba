# cmake/FirmPython.cmake - finding a Python 3 that imports given modules.
#
# Debian's packages (numpy, pandas, matplotlib, pytest) belong to
# /usr/bin/python3; a python3 from pyenv first on PATH usually cannot see
# them, so /usr/bin/python3 is tried before the one on PATH.

# Sets <out> to the setting <setting> when it is given, else to the first
# python3 that can run "import <modules>", else to "".
function(firm_find_python out setting modules)
  set(found "${${setting}}")
  if(NOT found)
    find_program(_firm_system_python3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
    find_program(_firm_path_python3 python3)
    foreach(py IN ITEMS ${_firm_system_python3} ${_firm_path_python3})
      execute_process(COMMAND ${py} -c "import ${modules}"
                      RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
      if(rc EQUAL 0)
        set(found "${py}")
        break()
      endif()
    endforeach()
  endif()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()
