# Installs into a scratch prefix and checks that the binary and the man page
# arrive, and that the man page renders without warnings.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed")
endif()
foreach(path ${CMAKE_INSTALL_BINDIR}/orvandel ${CMAKE_INSTALL_MANDIR}/man1/orvandel.1)
  if(NOT EXISTS ${PREFIX}/${path})
    message(FATAL_ERROR "${path} was not installed")
  endif()
endforeach()
execute_process(COMMAND ${PREFIX}/${CMAKE_INSTALL_BINDIR}/orvandel --version
                OUTPUT_VARIABLE version RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT version MATCHES "^orvandel [0-9]+\\.[0-9]+\\.[0-9]+")
  message(FATAL_ERROR "installed binary does not run: ${version}")
endif()
find_program(GROFF groff)
if(GROFF)
  execute_process(COMMAND ${GROFF} -man -ww -z ${PREFIX}/${CMAKE_INSTALL_MANDIR}/man1/orvandel.1
                  ERROR_VARIABLE warnings RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
    message(FATAL_ERROR "the man page does not render cleanly: ${warnings}")
  endif()
endif()
