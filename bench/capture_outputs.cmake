# bench/capture_outputs.cmake - runs one program in a fresh folder and keeps
# its console output and Output/ files, the contents floor_writer embeds.
# cmake -DPROGRAM=<executable> -DDIR=<folder> -P capture_outputs.cmake
file(REMOVE_RECURSE "${DIR}")
file(MAKE_DIRECTORY "${DIR}/Output")
execute_process(COMMAND "${PROGRAM}" WORKING_DIRECTORY "${DIR}"
  OUTPUT_FILE "${DIR}/stdout.txt" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} failed with status ${status}")
endif()
