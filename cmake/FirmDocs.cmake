# cmake/FirmDocs.cmake - the documentation: docs/*.md built by Sphinx (MyST)
# into FIRM_DOCS_DIR/html, with warnings as errors.
#
# tools/build_docs.py adds the parameter table and each subcommand's --help
# from the built firmdyn, and examples/firing_costs.ipynb executed with the
# built module, so the target depends on both. The same build is the CTest
# test `docs`: a failing notebook cell or a Sphinx warning fails it. Needs
# the module's Python to import sphinx, myst_parser, nbclient, ipykernel and
# matplotlib (Debian: python3-sphinx python3-myst-parser furo python3-nbclient
# python3-ipykernel python3-matplotlib).
set(FIRM_DOCS_DIR "${CMAKE_BINARY_DIR}/docs" CACHE PATH "Folder of the documentation's build (html/ inside)")

if(NOT TARGET firmdyn_python OR FIRM_SANITIZE)
  return()  # no module, or one that needs the sanitizers preloaded: no notebook to execute
endif()
execute_process(COMMAND ${FIRM_MODULE_PYTHON} -c
                  "import sphinx, myst_parser, nbclient, nbformat, ipykernel, matplotlib"
                RESULT_VARIABLE _firm_docs_rc OUTPUT_QUIET ERROR_QUIET)
if(NOT _firm_docs_rc EQUAL 0)
  message(WARNING "No Sphinx, MyST, nbclient or ipykernel for ${FIRM_MODULE_PYTHON}: the docs "
                  "target and test are not added (apt-get install python3-sphinx "
                  "python3-myst-parser furo python3-nbclient python3-ipykernel)")
  return()
endif()

set(_firm_docs_command ${FIRM_MODULE_PYTHON} -B ${PROJECT_SOURCE_DIR}/tools/build_docs.py
    --firmdyn $<TARGET_FILE:firmdyn> --pythonpath ${CMAKE_BINARY_DIR}/python
    --out ${FIRM_DOCS_DIR})
add_custom_target(docs
  COMMAND ${_firm_docs_command}
  DEPENDS firmdyn firmdyn_python
  USES_TERMINAL
  COMMENT "Building the documentation into ${FIRM_DOCS_DIR}/html")
if(BUILD_TESTING)
  add_test(NAME docs COMMAND ${_firm_docs_command})
  set_tests_properties(docs PROPERTIES TIMEOUT 600)
  # What the build makes of firmdyn params and of a notebook's outputs.
  add_test(NAME build_docs COMMAND ${FIRM_MODULE_PYTHON} -B ${PROJECT_SOURCE_DIR}/tests/tools/test_build_docs.py)
endif()
