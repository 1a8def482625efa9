# Run by CPack on the staged files, before it packs them: strips the
# programs as Debian's own package builds do (dh_strip), which also drops
# the .comment and .note sections that a plain strip keeps.
file(GLOB programs LIST_DIRECTORIES false
  "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/bin/*")
if(NOT programs)
  message(FATAL_ERROR "strip.cmake: no program staged in ${CPACK_TEMPORARY_DIRECTORY}")
endif()
foreach(program IN LISTS programs)
  execute_process(
    COMMAND "${CPACK_TOLVAN_STRIP}" --remove-section=.comment --remove-section=.note
      --strip-unneeded "${program}"
    COMMAND_ERROR_IS_FATAL ANY)
endforeach()
