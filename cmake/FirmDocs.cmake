# cmake/FirmDocs.cmake - the documentation: docs/*.md built by Sphinx (MyST)
# into FIRM_DOCS_DIR/html, with warnings as errors.
#
# tools/build_docs.py adds the parameter table and each subcommand's --help
# from the built firmdyn, and examples/firing_costs.ipynb executed with the
# built module, so the target depends on both. The same build is the CTest
# test `docs`: a failing notebook cell or a Sphinx warning fails it. Needs
# the module's Python to import sphinx, myst_parser, nbclient, ipykernel and
# matplotlib (Debian: python3-sphinx python3-myst-parser furo python3-nbclient
# python3-ipykernel python3-matplotlib), and MathJax 2 (libjs-mathjax), whose
# copy in the pages renders their maths with no network. The test
# `docs_maths` opens a built page in headless Chromium (chromium) and finds
# the typeset maths; without Chromium it is skipped, saying so.
set(FIRM_DOCS_DIR "${CMAKE_BINARY_DIR}/docs" CACHE PATH "Folder of the documentation's build (html/ inside)")
find_path(FIRM_MATHJAX_DIR MathJax.js PATHS /usr/share/javascript/mathjax /usr/share/mathjax
          NO_DEFAULT_PATH DOC "Folder of MathJax 2's MathJax.js, copied into the pages")

if(NOT TARGET firmdyn_python OR FIRM_SANITIZE)
  return()  # no module, or one that needs the sanitizers preloaded: no notebook to execute
endif()
execute_process(COMMAND ${FIRM_MODULE_PYTHON} -c
                  "import sphinx, myst_parser, nbclient, nbformat, ipykernel, matplotlib"
                RESULT_VARIABLE _firm_docs_rc OUTPUT_QUIET ERROR_QUIET)
if(NOT _firm_docs_rc EQUAL 0 OR NOT FIRM_MATHJAX_DIR)
  message(WARNING "No Sphinx, MyST, nbclient or ipykernel for ${FIRM_MODULE_PYTHON}, or no "
                  "MathJax: the docs target and test are not added (apt-get install "
                  "python3-sphinx python3-myst-parser furo python3-nbclient python3-ipykernel "
                  "libjs-mathjax)")
  return()
endif()

set(_firm_docs_command ${FIRM_MODULE_PYTHON} -B ${PROJECT_SOURCE_DIR}/tools/build_docs.py
    --firmdyn $<TARGET_FILE:firmdyn> --pythonpath ${CMAKE_BINARY_DIR}/python
    --mathjax ${FIRM_MATHJAX_DIR} --out ${FIRM_DOCS_DIR})
add_custom_target(docs
  COMMAND ${_firm_docs_command}
  DEPENDS firmdyn firmdyn_python
  USES_TERMINAL
  COMMENT "Building the documentation into ${FIRM_DOCS_DIR}/html")
if(BUILD_TESTING)
  add_test(NAME docs COMMAND ${_firm_docs_command})
  set_tests_properties(docs PROPERTIES TIMEOUT 600 FIXTURES_SETUP firm_docs)
  # The built pages' maths typeset in headless Chromium, from the local MathJax.
  add_test(NAME docs_maths COMMAND ${FIRM_MODULE_PYTHON} -B
           ${PROJECT_SOURCE_DIR}/tests/tools/test_docs_maths.py ${FIRM_DOCS_DIR}/html)
  set_tests_properties(docs_maths PROPERTIES TIMEOUT 300 FIXTURES_REQUIRED firm_docs
                       SKIP_RETURN_CODE 77)
  # What the build makes of firmdyn params and of a notebook's outputs.
  add_test(NAME build_docs COMMAND ${FIRM_MODULE_PYTHON} -B ${PROJECT_SOURCE_DIR}/tests/tools/test_build_docs.py)
endif()
