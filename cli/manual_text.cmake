# SPDX-License-Identifier: BSD-3-Clause
# The manual page as plain text, for systems without man: renders
# flacdec.1 with groff and compares it with flacdec.txt (the test), or
# writes it there (-DUPDATE=ON).
#   cmake -DGROFF=groff -DPAGE=cli/flacdec.1 -DTEXT=cli/flacdec.txt [-DUPDATE=ON] -P cli/manual_text.cmake
execute_process(COMMAND ${GROFF} -man -Tascii -rcR=1 -rLL=78n -P-cbou ${PAGE}
                OUTPUT_VARIABLE rendered RESULT_VARIABLE rc ERROR_VARIABLE errors)
if(NOT rc EQUAL 0 OR errors)
  message(FATAL_ERROR "groff failed on ${PAGE}: ${rc} ${errors}")
endif()
# No runs of blank lines.
string(REGEX REPLACE "\n\n\n+" "\n\n" rendered "${rendered}")
if(UPDATE)
  file(WRITE ${TEXT} "${rendered}")
  return()
endif()
file(READ ${TEXT} kept)
if(NOT kept STREQUAL rendered)
  message(FATAL_ERROR "${TEXT} is not the text of ${PAGE}: run cmake -DGROFF=groff -DPAGE=${PAGE} "
                      "-DTEXT=${TEXT} -DUPDATE=ON -P cli/manual_text.cmake")
endif()
